// The connection record: every field at its load value, the order of load
// and unload, the fixed texts, and the process-wide instance.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/transport_state.h"

namespace {

using zv::transport::LifecyclePhase;
using zv::transport::LifecycleStep;
using zv::transport::TransportState;

// --- load values -----------------------------------------------------------

// Checks every field of a record that nothing has touched since it was built.
void expectLoadValues(TransportState& s, const zv::trace::TraceSettings& settings) {
    // A new record counts as closed until a connection is opened.
    EXPECT_EQ(s.closed.load(), 1);
    EXPECT_EQ(s.windowSizes,
              (std::array<uint32_t, 7>{8192, 12288, 16384, 24576, 32768, 49152, 65536}));
    EXPECT_EQ(s.windowIndex.load(), 2u);
    EXPECT_EQ(s.windowSizes[s.windowIndex.load()], 16384u);
    EXPECT_EQ(s.sendSequence.load(), 1u);
    EXPECT_EQ(s.receiveSequence.load(), 1u);

    EXPECT_TRUE(s.ringSpaceEvent.hasHandle());
    EXPECT_TRUE(s.dataEvent.hasHandle());
    EXPECT_TRUE(s.openedEvent.hasHandle());
    EXPECT_TRUE(s.windowEvent.hasHandle());
    EXPECT_TRUE(s.ringLock.hasHandle());
    EXPECT_TRUE(s.sendLock.hasHandle());
    // Non-signalled: a wait of no time runs out.
    EXPECT_FALSE(s.ringSpaceEvent.waitFor(0));
    EXPECT_FALSE(s.dataEvent.waitFor(0));
    EXPECT_FALSE(s.openedEvent.waitFor(0));
    EXPECT_FALSE(s.windowEvent.waitFor(0));

    {
        // The decoder and the ring are read under ringLock, the encoder and the pending message
        // under sendLock. Each scope ends before the next begins, so this check never holds both
        // locks and sets no order between them.
        zv::platform::MutexLock lock(s.ringLock);
        EXPECT_EQ(s.decoder.nextCode, zv::compression::LZW_FIRST_ENTRY);
        EXPECT_EQ(s.decoder.codeWidth, 9u);
        // No codec tables exist yet; the encoder's are made by its first encode, as
        // UnloadReleasesTheCodecTables shows.
        EXPECT_EQ(s.decoder.tablesReady, 0u);
        EXPECT_EQ(s.ringCount, 0);
        EXPECT_EQ(s.ring.slots.size(), 100u);
        for (const zv::transport::RingSlot& slot : s.ring.slots) {
            EXPECT_EQ(slot.sequence, 0u);
            EXPECT_EQ(slot.length, 0u);
            EXPECT_EQ(slot.data, nullptr);
            EXPECT_EQ(slot.state, zv::transport::SLOT_FREE);
        }
    }
    {
        zv::platform::MutexLock lock(s.sendLock);
        EXPECT_EQ(s.encoder.nextCode, zv::compression::LZW_FIRST_ENTRY);
        EXPECT_EQ(s.encoder.codeWidth, 9u);
        EXPECT_EQ(s.encoder.tablesReady, 0u);
        EXPECT_EQ(s.pendingMessage, nullptr);
        EXPECT_EQ(s.inFlightBytes, 0u);
        EXPECT_EQ(s.messageInFlight, 0);
    }

    EXPECT_TRUE(s.localName.empty());
    EXPECT_TRUE(s.destinationName.empty());
    // Unlike the two locks above, this mutex is not created at load; sendCallMutexOnce makes it on
    // first use.
    EXPECT_FALSE(s.sendCallMutex.has_value());
    EXPECT_EQ(s.sendCallMutexCreated.load(), 0);
    EXPECT_EQ(s.compressedPacket.size(), 12288u);
    for (uint8_t byte : s.compressedPacket) {
        // ASSERT stops at the first wrong byte, where EXPECT could print up to 12288 failures.
        ASSERT_EQ(byte, 0);
    }
    EXPECT_EQ(s.traceEnabled.load(), settings.enabled);
    EXPECT_EQ(s.traceDumpLimit.load(), settings.dumpLimit);
    EXPECT_TRUE(s.partnerName.empty());
    EXPECT_TRUE(s.connectionInfo.empty());
    EXPECT_EQ(s.remoteFlag.load(), 0);
    EXPECT_EQ(s.moduleHandle.load(), nullptr);
    EXPECT_EQ(s.promptShowing.load(), 0);
    EXPECT_EQ(s.promptTimedOut.load(), 0);
    EXPECT_EQ(s.answering.load(), 0);
    EXPECT_EQ(s.node.load(), nullptr);
    EXPECT_EQ(s.status.load(), TRANSP_OK);
    EXPECT_EQ(s.batching.load(), 0);
    EXPECT_EQ(s.compression.load(), 0);
}

TEST(TransportStateLoad, EveryFieldHasItsLoadValue) {
    auto s = std::make_unique<TransportState>();
    expectLoadValues(*s, zv::trace::TraceSettings{});
}

TEST(TransportStateLoad, TraceSettingsAreTaken) {
    zv::trace::TraceSettings settings;
    settings.enabled = 1;
    // As a signed number this is -65520. A negative limit must arrive in the record unchanged,
    // neither clamped nor cut.
    settings.dumpLimit = static_cast<int32_t>(0xFFFF0010u);
    auto s = std::make_unique<TransportState>(settings);
    expectLoadValues(*s, settings);
}

// This holds only while nothing else in the process has changed the shared record or the
// environment, so other tests in this program should build a TransportState of their own.
TEST(TransportStateLoad, TheLibrarysInstanceHasItsLoadValues) {
    // The process's instance took the trace settings of this process's
    // environment when it was created.
    expectLoadValues(zv::transport::state(), zv::trace::readTraceSettingsFromEnvironment());
    EXPECT_EQ(&zv::transport::state(), &zv::transport::state());
}

// The numbers are written out because a host compiled with the header has them built in;
// renumbering a code would break it even though the names still compile.
TEST(TransportStateLoad, StatusCodesHaveTheirValues) {
    struct Code {
        int32_t value;
        int32_t expected;
    };
    const Code codes[] = {{TRANSP_OK, 0},
                          {TRANSP_ERROR_BUFFER, -2},
                          {TRANSP_ERROR_ZORVIK, -3},
                          {TRANSP_ERROR_DELIVERY, -4},
                          {TRANSP_ERROR_CLOSED, -6},
                          {TRANSP_ERROR_BUSY, -7},
                          {TRANSP_ERROR_REFUSED, -11},
                          {TRANSP_ERROR_NO_RESPONSE, -12}};
    for (const Code& code : codes) {
        EXPECT_EQ(code.value, code.expected);
    }
}

// --- load and unload order ------------------------------------------------

struct Note {
    LifecycleStep step;
    LifecyclePhase phase;
    // Lets gtest compare whole vectors of notes; PrintTo makes a mismatch readable.
    bool operator==(const Note& other) const { return step == other.step && phase == other.phase; }
};

// Points to the notes of the running LifecycleOrder test and is null outside one. The observer has
// no context argument to carry it.
std::vector<Note>* g_notes = nullptr;

void recordNote(LifecycleStep step, LifecyclePhase phase) {
    // With no fixture active a step is dropped, so records built by other tests leave no notes.
    if (g_notes != nullptr) {
        g_notes->push_back({step, phase});
    }
}

void PrintTo(const Note& note, std::ostream* out) {
    *out << (note.phase == LifecyclePhase::Created ? "created " : "closing ")
         << static_cast<int>(note.step);
}

class LifecycleOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The target is set before the observer is installed, and TearDown undoes the two in
        // reverse, so the observer is never active without a place to write. Both happen outside
        // the test body, which must build and destroy its record itself to have the steps noted.
        g_notes = &notes_;
        zv::transport::setLifecycleObserverForTesting(recordNote);
    }
    void TearDown() override {
        zv::transport::setLifecycleObserverForTesting(nullptr);
        g_notes = nullptr;
    }
    std::vector<Note> notes_;
};

// The events and locks are listed as they are created, not by kind: RingLock comes before
// WindowEvent. The codecs follow the locks that guard them.
const std::vector<Note> kLoad = {
    {LifecycleStep::RingSpaceEvent, LifecyclePhase::Created},
    {LifecycleStep::DataEvent, LifecyclePhase::Created},
    {LifecycleStep::OpenedEvent, LifecyclePhase::Created},
    {LifecycleStep::RingLock, LifecyclePhase::Created},
    {LifecycleStep::WindowEvent, LifecyclePhase::Created},
    {LifecycleStep::SendLock, LifecyclePhase::Created},
    {LifecycleStep::Decoder, LifecyclePhase::Created},
    {LifecycleStep::Encoder, LifecyclePhase::Created},
    {LifecycleStep::TraceSettings, LifecyclePhase::Created},
};

// The reverse of kLoad without TraceSettings, which has nothing to close, so nine steps at load
// are matched by eight here. The codecs close while their locks still exist.
const std::vector<Note> kUnload = {
    {LifecycleStep::Encoder, LifecyclePhase::Closing},
    {LifecycleStep::Decoder, LifecyclePhase::Closing},
    {LifecycleStep::SendLock, LifecyclePhase::Closing},
    {LifecycleStep::WindowEvent, LifecyclePhase::Closing},
    {LifecycleStep::RingLock, LifecyclePhase::Closing},
    {LifecycleStep::OpenedEvent, LifecyclePhase::Closing},
    {LifecycleStep::DataEvent, LifecyclePhase::Closing},
    {LifecycleStep::RingSpaceEvent, LifecyclePhase::Closing},
};

// The first list is taken by value, so the shared constants stay unchanged when the second is
// appended.
std::vector<Note> joined(std::vector<Note> first, const std::vector<Note>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(LifecycleOrder, LoadCreatesInOrderAndUnloadClosesInReverse) {
    auto s = std::make_unique<TransportState>();
    EXPECT_EQ(notes_, kLoad);
    s.reset();
    // notes_ is not cleared between the two checks, so it now holds the nine load steps followed
    // by the eight of unload.
    EXPECT_EQ(notes_, joined(kLoad, kUnload));
}

TEST_F(LifecycleOrder, SendCallMutexIsCreatedOnFirstUseAndClosedFirst) {
    auto s = std::make_unique<TransportState>();
    zv::platform::Mutex& first = s->sendCallMutexOnce();
    EXPECT_EQ(s->sendCallMutexCreated.load(), 1);
    EXPECT_TRUE(first.hasHandle());
    // The second call must return the same object. It must also add no note, which the comparison
    // with a single Created entry below confirms.
    EXPECT_EQ(&s->sendCallMutexOnce(), &first);
    std::vector<Note> created =
        joined(kLoad, {{LifecycleStep::SendCallMutex, LifecyclePhase::Created}});
    EXPECT_EQ(notes_, created);
    s.reset();
    // The mutex was created last and so closes first, ahead of the steps in kUnload. In the first
    // test of this fixture it was never created, and no closing note appears for it.
    EXPECT_EQ(notes_,
              joined(joined(created, {{LifecycleStep::SendCallMutex, LifecyclePhase::Closing}}),
                     kUnload));
}

TEST_F(LifecycleOrder, UnloadReleasesTheCodecTables) {
    auto s = std::make_unique<TransportState>();
    uint8_t input[64];
    std::memset(input, 'a', sizeof input);
    uint8_t output[256];
    uint32_t written = 0;
    {
        zv::platform::MutexLock lock(s->sendLock);
        // The first encode makes the encoder allocate its tables, which gives the unload something
        // to release. The check of tablesReady below confirms that it did.
        ASSERT_EQ(s->encoder.encode(input, sizeof input, output, sizeof output, &written),
                  zv::compression::LZW_OK);
        EXPECT_NE(s->encoder.tablesReady, 0u);
    }
    // The tables are released on unload; the leak checker of the sanitizer
    // build reports them otherwise.
    s.reset();
}

// --- fixed texts ------------------------------------------------------------

TEST(FixedText, AssignStoresWhatFitsAndRefusesTheRest) {
    zv::transport::NameText text;
    EXPECT_TRUE(text.assign("node-1"));
    EXPECT_EQ(text.value(), "node-1");

    // 255 characters is the most a NameText holds; one more is refused as a whole and not
    // shortened.
    std::string longest(255, 'n');
    EXPECT_TRUE(text.assign(longest.c_str()));
    EXPECT_EQ(text.value(), longest);
    EXPECT_EQ(text.length(), 255u);

    std::string tooLong(256, 'x');
    EXPECT_FALSE(text.assign(tooLong.c_str()));
    EXPECT_EQ(text.value(), longest) << "a refused text leaves the old one";
    // Null is refused here and the old text stays, whereas assignTruncated takes null as an empty
    // text. The empty string is a valid value and does replace the old one.
    EXPECT_FALSE(text.assign(nullptr));
    EXPECT_EQ(text.value(), longest);

    EXPECT_TRUE(text.assign(""));
    EXPECT_TRUE(text.empty());
}

TEST(FixedText, AssignTruncatedCutsAtTheCapacity) {
    zv::transport::LongText text;
    std::string tooLong(1500, 'c');
    // False reports that the text was cut, not that it was rejected: the first 1023 of the 1500
    // characters are stored.
    EXPECT_FALSE(text.assignTruncated(tooLong.c_str()));
    EXPECT_EQ(text.value(), std::string(1023, 'c'));
    EXPECT_TRUE(text.assignTruncated("Local"));
    EXPECT_EQ(text.value(), "Local");
    // Null clears the text and still returns true, since nothing was cut off.
    EXPECT_TRUE(text.assignTruncated(nullptr));
    EXPECT_TRUE(text.empty());
}

TEST(FixedText, EqualsIsAWholeCaseSensitiveByteComparison) {
    zv::transport::LongText text;
    ASSERT_TRUE(text.assign("Partner"));
    struct Case {
        const char* other;
        bool equal;
    };
    // "Part" and "Partners" catch a comparison that stops at the shorter length, in either
    // direction. Null equals no stored text here and must not be read.
    const Case cases[] = {{"Partner", true},   {"partner", false}, {"Part", false},
                          {"Partners", false}, {"", false},        {nullptr, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(text.equals(c.other), c.equal) << (c.other ? c.other : "(null)");
    }
    text.clear();
    EXPECT_TRUE(text.equals(""));
}

TEST(FixedText, CopyToWritesTheTerminatorAndNothingBeyond) {
    zv::transport::LongText text;
    ASSERT_TRUE(text.assign("Remote desk"));
    char out[32];
    std::memset(out, '~', sizeof out);
    // The return value counts the characters without the terminator. The 11 characters take
    // indexes 0 to 10 and the terminator index 11, so index 12 is the first byte that must be
    // untouched.
    EXPECT_EQ(text.copyTo(out, sizeof out), 11u);
    EXPECT_STREQ(out, "Remote desk");
    EXPECT_EQ(out[12], '~');

    std::memset(out, '~', sizeof out);
    // The size includes the terminator: 7 leaves room for the 6 characters of "Remote" with the
    // terminator at index 6.
    EXPECT_EQ(text.copyTo(out, 7), 6u);
    EXPECT_STREQ(out, "Remote");
    EXPECT_EQ(out[7], '~');

    std::memset(out, '~', sizeof out);
    // With a size of 0 there is no room even for the terminator, so nothing is written. A null
    // target likewise gives 0, whatever size is passed with it.
    EXPECT_EQ(text.copyTo(out, 0), 0u);
    EXPECT_EQ(out[0], '~');
    EXPECT_EQ(text.copyTo(nullptr, 5), 0u);
}

}  // namespace
