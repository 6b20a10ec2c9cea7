// callhome.h - the telemetry library: usage counters and installation facts.
//
// The program declares its counters once (CallItemsInitializer), registers
// a collect callback and a notification callback (CCallHome::InitMaster),
// raises counters as things happen (IncreaseCounter) and hands over values
// (SetValues with a CallItemsHolder). Nothing is sent anywhere: this library
// keeps what it is given under the machine root, in the folder "telemetry":
//   counters  - "name=value" lines, one per declared counter; shared by every
//               process of the machine and updated under a file lock, so
//               increments from several processes add up;
//   values    - "name=value" lines of the last report (SendReport): the
//               values handed over with SetValues plus those the collect
//               callback gives, the latter winning.
// Both files are replaced atomically. Every operation may be called from any
// thread; the callbacks are called without the library's lock held, so they
// may call back into the library.
#pragma once

#include "platform/core/wintypes.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace callhome {

// CallItemsInitializer - the list of counters a program declares.
class CallItemsInitializer {
public:
    // InitCounter - declare one counter (ASCII name; repeats are ignored).
    void InitCounter(const char *name);
    const std::vector<std::string> &Counters() const { return counters_; }

private:
    std::vector<std::string> counters_;
};

// CallItemsHolder - a set of named values (integers or texts).
class CallItemsHolder {
public:
    void Set(const char *name, LONGLONG value);
    void Set(const char *name, int value) { Set(name, static_cast<LONGLONG>(value)); }
    void Set(const char *name, const char *text);
    // Reset - with flag 1, the value is removed (reported as absent, not empty).
    void Reset(const char *name, int flag);

    // Items - name -> text (integers in decimal); Removed - names reset.
    const std::map<std::string, std::string> &Items() const { return items_; }
    const std::vector<std::string> &Removed() const { return removed_; }
    bool Has(const std::string &name) const { return items_.count(name) != 0; }
    std::string Get(const std::string &name) const;

private:
    std::map<std::string, std::string> items_;
    std::vector<std::string> removed_;
};

// CallNotificationEntry - one entry of a notification: six values and a text.
struct CallNotificationEntry {
    std::string values[6];
    std::u16string text;
};

// CallNotification - what the library hands back to the program: a value,
// the address the program should write to, and the entries.
struct CallNotification {
    std::string value;
    std::string recipient;
    std::vector<CallNotificationEntry> entries;
};

using CollectCallback = void (*)(CallItemsHolder &holder, void *user);
using NotificationCallback = void (*)(const CallNotification &notification, void *user);

// CCallHome - the process-wide telemetry object (TheCallHome()).
class CCallHome {
public:
    // InitMaster - declare the counters and register the callbacks.
    // E_INVALIDARG without callbacks; S_OK, also when called again (the
    // new callbacks and counters replace the old ones).
    HRESULT InitMaster(const CallItemsInitializer &init, CollectCallback collect,
                       NotificationCallback notify, void *user);
    // SetValues - merge the holder's values (and removals) into the report.
    // S_FALSE and nothing kept before InitMaster.
    HRESULT SetValues(const CallItemsHolder &holder);
    // IncreaseCounter - add `by` to a declared counter (stored at once).
    // S_FALSE before InitMaster, E_INVALIDARG for an undeclared name,
    // HRESULT of the file error when the counter file cannot be written.
    HRESULT IncreaseCounter(const char *name, LONGLONG by = 1);
    // SendReport - ask the collect callback for its values and write the
    // values file. S_FALSE before InitMaster.
    HRESULT SendReport();
    // Deliver - hand a notification to the notification callback (how the
    // library passes on what it received). S_FALSE before InitMaster.
    HRESULT Deliver(const CallNotification &notification);
    // Uninit - send a last report and drop the callbacks.
    void Uninit();

    // ReadCounters - the stored counters of the machine (for tools and tests).
    static std::map<std::string, LONGLONG> ReadCounters();
    // ReadValues - the stored values of the last report.
    static std::map<std::string, std::string> ReadValues();

private:
    std::mutex lock_;
    bool initialized_ = false;
    std::vector<std::string> counters_;
    CollectCallback collect_ = nullptr;
    NotificationCallback notify_ = nullptr;
    void *user_ = nullptr;
    std::map<std::string, std::string> values_;
};

// TheCallHome - the library's global instance.
CCallHome &TheCallHome();

}  // namespace callhome
