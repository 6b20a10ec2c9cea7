// Tests of the status interface's SMS rows: what each setter writes into the
// status list, and what it hands on to the SMS publisher and the SMS
// sent-details store.
#include "service/status_interface.h"

#include "platform/testing/temp_env.h"

#include "service/tests/string_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Ids 3201 to 3207 are the texts the id-taking setters look up, and each case below expects
// exactly that text in the cell. For example, SetQueuedSms(3203) must show "7 queued".
const std::map<UINT, std::string> kStrings = {
    {999, "Item\nValue"}, {3201, "+49 30 1234"}, {3202, "GSM modem 2"}, {3203, "7 queued"},
    {3204, "Running"},    {3205, "2 of 4 lines"}, {3206, "Sending"},    {3207, "Receiving"},
};

// Each call builds a fresh loader over its own copy of the table. SetUp hands one to the status
// strings and another to the window.
StringLoader Loader() { return velt::testing::TableLoader(kStrings); }

// RecordingPublisher, RecordingDetails - the SMS sinks, keeping what they got.
class RecordingPublisher : public ISmsPublisherHolder {
public:
    void Create() override {}
    // Keeps every name and value in call order, so a case can check both that exactly one value
    // was published and what it was.
    void SetValue(const char *name, const char *value) override { values.emplace_back(name, value); }
    // Counters are not looked at by these tests, so they are dropped.
    void PublishCounters(const char *, DWORD, DWORD) override {}
    std::vector<std::pair<std::string, std::string>> values;
};

class RecordingDetails : public ISmsDetailsStore {
public:
    void Load() override {}
    void GetDetails(std::string &, DWORD &, DWORD &) override {}
    // Records each number handed on; the test expects it to equal the published text.
    void SetLastSmsNumber(const char *number) override { numbers.emplace_back(number); }
    std::vector<std::string> numbers;
};

// StatusWindow - a status window on this thread, set as the process's one.
class StatusWindow : public ::testing::Test {
protected:
    // The strings are set before the window is built, and the sinks are hooked up after the window
    // is registered. By the time a case runs a setter, all three are in place.
    void SetUp() override
    {
        SetStatusStrings(Loader());
        window = std::make_shared<CLintrelDlg>(Loader(), nullptr);
        ASSERT_TRUE(window->Create(false));
        SetStatusWindow(window);
        SetStatusSmsSinks(&publisher, &details);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the sinks and the registered window are unhooked before
        // the window is destroyed and the strings are cleared.
        SetStatusSmsSinks(nullptr, nullptr);
        SetStatusWindow(nullptr);
        window->DestroyWindow();
        SetStatusStrings(nullptr);
    }
    // Declared first, so it is built before the window and recorders and destroyed after them.
    velt::testing::TempEnv env;
    std::shared_ptr<CLintrelDlg> window;
    RecordingPublisher publisher;
    RecordingDetails details;
};

// One case: how to call the setter, the row and cell text it must produce, and what each sink must
// receive.
struct SmsSetterCase {
    const char *setter;
    std::function<void(CStatusInterface &)> set;
    UINT row;
    const char *cell;
    const char *publishedName;  // null: nothing is published
    // Also the number the details store must get when storesLastNumber is set.
    const char *published;
    bool storesLastNumber;      // handed to the sent-details store as well
};

// Each setter comes in a text form and an id form. A null text shows and publishes an empty
// string. Only the last-number setters reach the details store, and the four state and status
// pairs publish nothing.
const SmsSetterCase kSmsSetters[] = {
    {"SetLastSmsNumberText", [](CStatusInterface &s) { s.SetLastSmsNumberText("+44 20 99"); }, kRowLastSmsNumber,
     "+44 20 99", "lastSMSNumber", "+44 20 99", true},
    {"SetLastSmsNumber", [](CStatusInterface &s) { s.SetLastSmsNumber(3201); }, kRowLastSmsNumber, "+49 30 1234",
     "lastSMSNumber", "+49 30 1234", true},
    {"SetLastSmsNumberText(null)", [](CStatusInterface &s) { s.SetLastSmsNumberText(nullptr); }, kRowLastSmsNumber, "",
     "lastSMSNumber", "", true},
    {"SetDeviceNameText", [](CStatusInterface &s) { s.SetDeviceNameText("COM3"); }, kRowDeviceName, "COM3",
     "deviceName", "COM3", false},
    {"SetDeviceName", [](CStatusInterface &s) { s.SetDeviceName(3202); }, kRowDeviceName, "GSM modem 2", "deviceName",
     "GSM modem 2", false},
    {"SetQueuedSmsText", [](CStatusInterface &s) { s.SetQueuedSmsText("12"); }, kRowQueuedSms, "12", "queuedSMS", "12",
     false},
    {"SetQueuedSms", [](CStatusInterface &s) { s.SetQueuedSms(3203); }, kRowQueuedSms, "7 queued", "queuedSMS",
     "7 queued", false},
    {"SetSmsServiceStateText", [](CStatusInterface &s) { s.SetSmsServiceStateText("Stopped"); }, kRowSmsServiceState,
     "Stopped", nullptr, nullptr, false},
    {"SetSmsServiceState", [](CStatusInterface &s) { s.SetSmsServiceState(3204); }, kRowSmsServiceState, "Running",
     nullptr, nullptr, false},
    {"SetSmsLinesSummaryText", [](CStatusInterface &s) { s.SetSmsLinesSummaryText("0 of 1"); }, kRowSmsLinesSummary,
     "0 of 1", nullptr, nullptr, false},
    {"SetSmsLinesSummary", [](CStatusInterface &s) { s.SetSmsLinesSummary(3205); }, kRowSmsLinesSummary,
     "2 of 4 lines", nullptr, nullptr, false},
    {"SetSmsSendStatusText", [](CStatusInterface &s) { s.SetSmsSendStatusText("Idle"); }, kRowSmsSendStatus, "Idle",
     nullptr, nullptr, false},
    {"SetSmsSendStatus", [](CStatusInterface &s) { s.SetSmsSendStatus(3206); }, kRowSmsSendStatus, "Sending", nullptr,
     nullptr, false},
    {"SetSmsReceiveStatusText", [](CStatusInterface &s) { s.SetSmsReceiveStatusText("Idle"); }, kRowSmsReceiveStatus,
     "Idle", nullptr, nullptr, false},
    {"SetSmsReceiveStatus", [](CStatusInterface &s) { s.SetSmsReceiveStatus(3207); }, kRowSmsReceiveStatus,
     "Receiving", nullptr, nullptr, false},
};

// All seven SMS rows, so a case can see that its setter touches no row but its own.
const UINT kSmsRows[] = {kRowLastSmsNumber,  kRowDeviceName,    kRowSmsServiceState, kRowSmsLinesSummary,
                         kRowSmsSendStatus, kRowSmsReceiveStatus, kRowQueuedSms};

}  // namespace

TEST_F(StatusWindow, EachSmsSetterWritesItsOwnRowAndPublishesWhatItShows)
{
    for (const SmsSetterCase &c : kSmsSetters) {
        SCOPED_TRACE(c.setter);
        // The fixture's window and sinks are shared by all the cases, so each case starts from the
        // same marker in every SMS row and from empty recorders.
        for (UINT row : kSmsRows)
            window->List().SetRowText(row, "before");
        publisher.values.clear();
        details.numbers.clear();

        // A default-built interface is given nothing, so the checks below can pass only through
        // what SetUp registered.
        CStatusInterface status;
        c.set(status);

        // Its row shows the text; every other SMS row is untouched.
        for (UINT row : kSmsRows)
            EXPECT_EQ(window->List().GetCell(row), row == c.row ? c.cell : "before") << "row " << row;
        if (c.publishedName) {
            // ASSERT keeps the index below from reading an empty vector. A failure ends the whole
            // test, not just this case.
            ASSERT_EQ(publisher.values.size(), 1u);
            EXPECT_EQ(publisher.values[0].first, c.publishedName);
            EXPECT_EQ(publisher.values[0].second, c.published);
        } else {
            EXPECT_TRUE(publisher.values.empty());
        }
        if (c.storesLastNumber) {
            ASSERT_EQ(details.numbers.size(), 1u);
            EXPECT_EQ(details.numbers[0], c.published);
        } else {
            EXPECT_TRUE(details.numbers.empty());
        }
    }
}
