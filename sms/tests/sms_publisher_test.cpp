// Tests of the SMS status publisher: the values monitoring clients get,
// republishing on Create, line data sets, and the end of the holder.
#include "platform/monitoring/monitor.h"
#include "platform/testing/temp_env.h"
#include "sms/sms_details_store.h"
#include "sms/sms_publisher.h"

#include <gtest/gtest.h>

namespace {

using Values = std::map<std::u16string, std::u16string>;

// Fetches the "SMS" publisher's snapshot and checks the result code. E_INVALIDARG is expected once
// no publisher is registered.
MonitorSnapshot GetSms(IZQMonitor *monitor, HRESULT expected = S_OK)
{
    MonitorSnapshot s;
    EXPECT_EQ(monitor->Get(u"SMS", &s), expected);
    return s;
}

TEST(SmsPublisher, StartsWithTheInitialValuesAndServesTheStoreCounts)
{
    velt::testing::TempEnv env;
    time_t now = 1780000000;
    SmsDetailsStore store((env.program() / "s.xml").string(), [&now] { return now; });
    CSmsPublisherHolder holder(&store);
    holder.SetValue("queuedSMS", "5");  // no publisher yet: nothing, no failure
    holder.Create();
    // queuedSMS reads 0 here, so the "5" set before Create was not kept.
    EXPECT_EQ(GetSms(GetZQMonitor()).values, (Values{{u"deviceName", u""},
                                                     {u"queuedSMS", u"0"},
                                                     {u"localSMSSent", u"0"},
                                                     {u"internationalSMSSent", u"0"},
                                                     {u"lastSMSNumber", u""}}));

    // A send is counted at once; records that age past 30 days leave the
    // counts with the next save.
    store.AddSentSms("a@x", "+441", true);
    // Called with true, a send counts as local; with false, as international.
    store.AddSentSms("a@x", "+1", false);
    store.SetLastSmsNumber("+441");
    holder.SetValue("deviceName", "Modem");
    Values values = GetSms(GetZQMonitor()).values;
    EXPECT_EQ(values[u"localSMSSent"], u"1");
    EXPECT_EQ(values[u"internationalSMSSent"], u"1");
    EXPECT_EQ(values[u"lastSMSNumber"], u"+441");
    EXPECT_EQ(values[u"deviceName"], u"Modem");

    // After 31 days the first two records fall outside 30 days. The save for b@x's send drops
    // them, so only that one local send is counted.
    now += 31 * 86400;
    store.AddSentSms("b@x", "+442", true);
    values = GetSms(GetZQMonitor()).values;
    EXPECT_EQ(values[u"localSMSSent"], u"1");
    EXPECT_EQ(values[u"internationalSMSSent"], u"0");
}

TEST(SmsPublisher, CreateRepublishesFromTheInitialValuesAndLinesAreDataSets)
{
    CSmsPublisherHolder holder(nullptr);
    holder.Create();
    holder.SetValue("queuedSMS", "3");
    // The local count of 4 shows up at once as localSMSSent.
    holder.PublishCounters("+44", 4, 2);
    struct Line {
        const char *id, *property, *value;
    };
    const Line lines[] = {{"1", "name", "First"},
                          {"1", "internationalDialingEnabled", "1"},
                          {"1", "status", "Ready"},
                          {"2", "name", "Second"},
                          {"2", "internationalDialingEnabled", "0"},
                          {"2", "status", "Failed"},
                          {"2", "status", "Ready"}};
    for (const Line &l : lines)
        holder.UpdateLineValues(l.id, l.property, l.value);
    MonitorSnapshot s = GetSms(GetZQMonitor());
    EXPECT_EQ(s.values[u"queuedSMS"], u"3");
    EXPECT_EQ(s.values[u"localSMSSent"], u"4");
    EXPECT_EQ(s.data[u"1"], (Values{{u"name", u"First"}, {u"internationalDialingEnabled", u"1"}, {u"status", u"Ready"}}));
    EXPECT_EQ(s.data[u"2"], (Values{{u"name", u"Second"}, {u"internationalDialingEnabled", u"0"}, {u"status", u"Ready"}}));

    // A second Create goes back to the initial values and drops every line data set. It still
    // leaves only one publisher registered under "SMS".
    holder.Create();
    s = GetSms(GetZQMonitor());
    EXPECT_EQ(s.values[u"queuedSMS"], u"0");
    EXPECT_EQ(s.values[u"localSMSSent"], u"0");
    EXPECT_TRUE(s.data.empty());
    int registered = 0;
    for (const std::u16string &name : GetZQMonitor()->PublisherNames())
        registered += name == u"SMS";
    EXPECT_EQ(registered, 1);
}

TEST(SmsPublisher, TheHolderUnregistersItsPublisherWhenItEnds)
{
    {
        CSmsPublisherHolder holder(nullptr);
        holder.Create();
        GetSms(GetZQMonitor());
    }
    // Once the holder is gone, the monitor no longer knows "SMS".
    GetSms(GetZQMonitor(), E_INVALIDARG);
}

}  // namespace
