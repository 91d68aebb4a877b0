// ZVGetConnectionInfo against the state record, with its trace records, and
// the placeholders of the functions that are not built yet.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadzv32.h"
#include "platform/thread.h"
#include "tests/trace/scratch_directory.h"
#include "transport/transport_state.h"

namespace {

using zv::testsupport::ScratchDirectory;
using zv::transport::state;

// Runs in a scratch current directory and leaves the library's record as it
// found it at load.
class ExportedFunctions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.enter());
        // The record is shared by the whole process, so both trace settings are saved before a
        // test changes them and put back in TearDown.
        savedTrace_ = state().traceEnabled.load();
        savedDump_ = state().traceDumpLimit.load();
        // Tracing starts off whatever the environment asked for; a test that wants records turns
        // it on itself.
        state().traceEnabled.store(0);
    }
    void TearDown() override {
        state().connectionInfo.clear();
        state().remoteFlag.store(0);
        state().status.store(TRANSP_OK);
        state().traceEnabled.store(savedTrace_);
        state().traceDumpLimit.store(savedDump_);
    }

    // The file name contains the process id, so it has to be worked out at run time.
    std::string comFile() const {
        return zv::trace::traceFileName(zv::trace::TRACE_COM, zv::platform::processId());
    }

    ScratchDirectory scratch_;
    int32_t savedTrace_ = 0;
    int32_t savedDump_ = 0;
};

// connectionInfo and remoteFlag are put into the record before the call; result, text, remote and
// traceRecord are what must come out.
struct InfoCase {
    const char* name;
    std::string connectionInfo;
    int32_t remoteFlag;
    int32_t result;
    std::string text;
    int32_t remote;
    const char* traceRecord;
};

// Listed by its case name, not by its bytes.
void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

// ExportedFunctions already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class ConnectionInfo : public ExportedFunctions, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ConnectionInfo, ReturnsTextFlagAndResult) {
    const InfoCase& c = GetParam();
    ASSERT_TRUE(state().connectionInfo.assign(c.connectionInfo.c_str()));
    state().remoteFlag.store(c.remoteFlag);

    // The eight bytes past 1024 are a guard zone: the longest text with its terminator ends
    // exactly at byte 1023, so a write beyond the buffer size shows up there.
    std::vector<char> text(1024 + 8, '~');
    text[0] = 'x';
    // 77 is no flag value, so a call that failed to write the flag would be noticed, also where 0
    // is expected.
    int32_t remote = 77;
    EXPECT_EQ(ZVGetConnectionInfo(text.data(), &remote), c.result);
    EXPECT_STREQ(text.data(), c.text.c_str());
    EXPECT_EQ(remote, c.remote);
    // Only the text and its terminator are written.
    for (size_t i = c.text.size() + 1; i < text.size(); ++i) {
        ASSERT_EQ(text[i], '~') << "byte " << i;
    }
    // Tracing is off: no file.
    EXPECT_TRUE(scratch_.entries().empty());
}

TEST_P(ConnectionInfo, WritesItsTraceRecordWhenTracingIsOn) {
    const InfoCase& c = GetParam();
    ASSERT_TRUE(state().connectionInfo.assign(c.connectionInfo.c_str()));
    state().remoteFlag.store(c.remoteFlag);
    // The switch is changed in the record after load, and the next call has to obey it.
    state().traceEnabled.store(1);

    char text[1024];
    int32_t remote = 0;
    EXPECT_EQ(ZVGetConnectionInfo(text, &remote), c.result);
    // The second call shows that a record is appended to the file and does not replace the one
    // before.
    EXPECT_EQ(ZVGetConnectionInfo(text, &remote), c.result);
    std::string content;
    ASSERT_TRUE(scratch_.read(comFile(), &content));
    std::string record = std::string("\n\n>") + c.traceRecord + "\n";
    EXPECT_EQ(content, record + record);
    EXPECT_EQ(scratch_.entries(), std::vector<std::string>{comFile()});
}

const char kSucceeded[] = "ZVGetConnectionInfo succeeded.";
const char kFailed[] = "ZVGetConnectionInfo failed. Rc = TRANSP_ERROR_CLOSED";

// An empty connectionInfo means that there is no connection: the call then fails and reports flag
// 0 even when the record holds 1. The longest case is 1023 characters, which with the terminator
// fills a 1024-byte buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionInfo,
    ::testing::Values(InfoCase{"NoConnection", "", 0, TRANSP_ERROR_CLOSED, "", 0, kFailed},
                      InfoCase{"NoConnectionReportsFlagZeroWhateverItHolds", "", 1,
                               TRANSP_ERROR_CLOSED, "", 0, kFailed},
                      InfoCase{"LocalForm", "Local", 0, TRANSP_OK, "Local", 0, kSucceeded},
                      InfoCase{"RemoteForm", "Remote desk \"7\"", 1, TRANSP_OK, "Remote desk \"7\"",
                               1, kSucceeded},
                      InfoCase{"LongestText", std::string(1023, 'L'), 1, TRANSP_OK,
                               std::string(1023, 'L'), 1, kSucceeded}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST_F(ExportedFunctions, ConnectionInfoBeforeAnyOpen) {
    char text[1024];
    std::memset(text, 'x', sizeof text);
    int32_t remote = 5;
    EXPECT_EQ(ZVGetConnectionInfo(text, &remote), TRANSP_ERROR_CLOSED);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(remote, 0);
}

// Either pointer may be null, and the other output is still written. The result depends on the
// record and not on the arguments: with both null it is still TRANSP_ERROR_CLOSED once the text is
// cleared.
TEST_F(ExportedFunctions, ConnectionInfoLeavesANullArgumentAlone) {
    ASSERT_TRUE(state().connectionInfo.assign("Local"));
    state().remoteFlag.store(1);
    int32_t remote = 0;
    EXPECT_EQ(ZVGetConnectionInfo(nullptr, &remote), TRANSP_OK);
    EXPECT_EQ(remote, 1);
    char text[1024];
    EXPECT_EQ(ZVGetConnectionInfo(text, nullptr), TRANSP_OK);
    EXPECT_STREQ(text, "Local");
    state().connectionInfo.clear();
    EXPECT_EQ(ZVGetConnectionInfo(nullptr, nullptr), TRANSP_ERROR_CLOSED);
}

}  // namespace
