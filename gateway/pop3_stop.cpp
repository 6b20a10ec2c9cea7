// pop3_stop.cpp - CPop3Stop (contract in pop3_stop.h).
#include "gateway/pop3_stop.h"

#include "gateway/pop3maildrop.h"

void CPop3Stop::Attach(Ipop3maildrop *connector)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_connector = connector;
}

void CPop3Stop::Detach()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_connector = nullptr;
}

// Interrupt - under the lock, so the connector cannot go while it is told.
void CPop3Stop::Interrupt()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_connector)
        m_connector->interrupt();
}
