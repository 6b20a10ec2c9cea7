// Tests of the monitoring stand-in: publishers' values and data sets, and
// the monitor's registrations and requests.
#include "platform/monitoring/monitor.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Values = std::map<std::u16string, std::u16string>;

TEST(Monitor, PublisherValuesAndDataSets)
{
    Publisher p(u"P");
    p.AddMonitorValue(u"a", u"1");
    p.AddMonitorValue(u"b", u"2");
    p.AddMonitorValue(u"a", u"3");  // replaced
    // A null value is kept as empty text, as the check of "c" below shows.
    p.AddMonitorValue(u"c", nullptr);
    // A null name is ignored and adds no entry.
    p.AddMonitorValue(nullptr, u"ignored");
    ZQMonitorObject line(u"7");
    line.SetProperty(u"name", u"L");
    p.AddMonitorData(line);
    ZQMonitorObject status(u"7");
    status.SetProperty(u"status", u"up");
    p.AddMonitorData(status);  // merged into the set of "7"
    ZQMonitorObject other(u"8");
    other.SetProperty(u"name", u"M");
    p.AddMonitorData(other);

    MonitorSnapshot s;
    ASSERT_EQ(p.ProcessGetRequest(&s), S_OK);
    EXPECT_EQ(s.values, (Values{{u"a", u"3"}, {u"b", u"2"}, {u"c", u""}}));
    // Both objects named "7" contributed, so the set holds the properties of each.
    EXPECT_EQ(s.data[u"7"], (Values{{u"name", u"L"}, {u"status", u"up"}}));

    // Set "8" stays stored but is left out of the next answer.
    p.MarkMonitorDataAsDeleted(u"8");
    p.ClearMonitorValue(u"b");
    ASSERT_EQ(p.ProcessGetRequest(&s), S_OK);
    EXPECT_EQ(s.values.count(u"b"), 0u);
    EXPECT_EQ(s.data.count(u"8"), 0u);
    p.AddMonitorData(other);  // added again: shown again
    ASSERT_EQ(p.ProcessGetRequest(&s), S_OK);
    EXPECT_EQ(s.data.count(u"8"), 1u);

    p.ClearMonitorData(u"7");
    p.ClearMonitorAllValue();
    ASSERT_EQ(p.ProcessGetRequest(&s), S_OK);
    EXPECT_TRUE(s.values.empty());
    // After "7" is cleared only "8" remains, its deleted mark lifted when it was added again.
    EXPECT_EQ(s.data.size(), 1u);
    p.ClearMonitorAllData();
    ASSERT_EQ(p.ProcessGetRequest(&s), S_OK);
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(p.ProcessGetRequest(nullptr), E_POINTER);
    EXPECT_EQ(p.ProcessPostRequest(u"a", u"1"), E_NOTIMPL);
}

TEST(Monitor, RegistrationsAndRequests)
{
    // The monitor is shared by the whole process, so this test uses its own publisher name and
    // unregisters it at the end.
    IZQMonitor *monitor = GetZQMonitor();
    auto first = std::make_shared<Publisher>(u"MonitorTest");
    first->AddMonitorValue(u"v", u"1");
    EXPECT_TRUE(monitor->RegisterPublisher(first));
    EXPECT_FALSE(monitor->RegisterPublisher(std::make_shared<Publisher>(u"MonitorTest")));  // name taken
    EXPECT_FALSE(monitor->RegisterPublisher(nullptr));
    MonitorSnapshot s;
    ASSERT_EQ(monitor->Get(u"MonitorTest", &s), S_OK);
    EXPECT_EQ(s.values[u"v"], u"1");
    EXPECT_EQ(monitor->Get(u"Nobody", &s), E_INVALIDARG);
    // A null publisher name is rejected like an unknown one.
    EXPECT_EQ(monitor->Get(nullptr, &s), E_INVALIDARG);

    // Unregistered, the publisher lives on with its owner only.
    EXPECT_TRUE(monitor->UnregisterPublisher(u"MonitorTest"));
    // The name is already gone, so a second unregister finds nothing.
    EXPECT_FALSE(monitor->UnregisterPublisher(u"MonitorTest"));
    // The monitor dropped its shared pointer, leaving the test's own as the only reference.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(monitor->Get(u"MonitorTest", &s), E_INVALIDARG);
}

}  // namespace
