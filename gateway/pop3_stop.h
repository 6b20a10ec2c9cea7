// pop3_stop.h - CPop3Stop, the POP3 connector of the running POP3 pass as
// a stop from another thread sees it, so that the stop ends the pass's
// waits on the server (connect, greeting, replies, a message that trickles)
// at once instead of after their time-outs.
//
// Contract: the pass Attaches its connector before it first calls it and
// Detaches it before the connector goes; Interrupt, from any thread,
// interrupts the attached connector (nothing when none is). A stop that
// comes before Attach is seen by the pass itself: the stopping thread sets
// the stop flag before it interrupts, so the pass checks the flag after
// Attach and does not connect.
#pragma once

#include <mutex>

class Ipop3maildrop;

class CPop3Stop {
public:
    // Attached - Attach for the life of the object, then Detach: declared
    // after the connector, it goes before it.
    class Attached {
    public:
        Attached(CPop3Stop &stop, Ipop3maildrop *connector) : m_stop(stop) { m_stop.Attach(connector); }
        ~Attached() { m_stop.Detach(); }
        Attached(const Attached &) = delete;
        Attached &operator=(const Attached &) = delete;

    private:
        CPop3Stop &m_stop;
    };

    // Attach - the connector the pass is about to use (not owned).
    void Attach(Ipop3maildrop *connector);
    // Detach - the pass is done with its connector.
    void Detach();
    // Interrupt - from any thread: the attached connector's waits end.
    void Interrupt();

private:
    std::mutex m_lock;
    Ipop3maildrop *m_connector = nullptr;   // guarded by m_lock
};
