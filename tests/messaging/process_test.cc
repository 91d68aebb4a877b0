// The library between processes of one system: names held by other processes,
// nodes gone with their process (and the file they leave replaced), the
// socket directory used only when private, request and reply through a helper process,
// settings read at load, and fault injection with a fixed seed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "messaging/socket_directory.h"
#include "messaging/wzvipc32.h"
#include "platform/message_queue.h"
#include "tests/messaging/child_process.h"
#include "tests/messaging/node_recorder.h"
#include "tests/messaging/socket_paths.h"
#include "tests/messaging/test_buffers.h"

namespace zv::messaging::test {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the helper with arguments and returns its first line of output.
std::string helperSays(const std::vector<std::string>& arguments, const Environment& env = {}) {
    ChildProcess child;
    std::string line;
    // A helper that cannot start and one that ends without output give the same text. It equals
    // none of the expected answers, so the caller's comparison fails and shows it.
    if (!child.start(helperPath(), arguments, env) || !child.readLine(&line)) {
        return "<no answer>";
    }
    child.wait();
    return line;
}

TEST(Process, ANameIsRegisteredOnceAcrossProcesses) {
    ChildProcess holder;
    std::string line;
    ASSERT_TRUE(holder.start(helperPath(), {"hold", unique("pr-held")}));
    // The helper prints its line only after trying to register the name, and reading it is what
    // orders the two processes. A check made earlier could still find the name free.
    ASSERT_TRUE(holder.readLine(&line));
    ASSERT_EQ(line, "ready");
    Recorder recorder;
    EXPECT_EQ(CreateSvcNode(unique("pr-held"), &recorder, recordingCallback), 0u);
    EXPECT_NE(SvcNodeExists(unique("pr-held")), 0);
    EXPECT_EQ(helperSays({"create", unique("pr-held")}), "taken");  // a third process
    EXPECT_EQ(helperSays({"exists", unique("pr-held")}), "1");
    // Closing its input tells the helper to end. The name is checked only after wait has returned,
    // when the process is certainly gone.
    holder.closeInput();
    const int status = holder.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SvcNodeExists(unique("pr-held")), 0);

    // The same rules from the other side: this process holds the name and helpers ask for it. The
    // last "created" shows that a deletion here frees the name for other processes too, not just
    // in this one.
    ASSERT_NE(CreateSvcNode(unique("pr-mine"), &recorder, recordingCallback), 0u);
    EXPECT_EQ(helperSays({"exists", unique("pr-mine")}), "1");
    EXPECT_EQ(helperSays({"create", unique("pr-mine")}), "taken");
    DeleteSvcNode(unique("pr-mine"));
    EXPECT_EQ(helperSays({"exists", unique("pr-mine")}), "0");
    EXPECT_EQ(helperSays({"create", unique("pr-mine")}), "created");
}

TEST(Process, ANodeIsGoneOnceItsProcessIsKilled) {
    ChildProcess holder;
    std::string line;
    ASSERT_TRUE(holder.start(helperPath(), {"hold", unique("pr-killed")}));
    ASSERT_TRUE(holder.readLine(&line));
    ASSERT_EQ(line, "ready");
    EXPECT_NE(SvcNodeExists(unique("pr-killed")), 0);
    // SIGKILL cannot be caught, so the helper has no chance to delete its node, and the name must
    // become free through the end of the process alone. WIFSIGNALED below confirms that it did not
    // exit by itself first.
    holder.kill(SIGKILL);
    const int status = holder.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SvcNodeExists(unique("pr-killed")), 0);
    // Its socket file is left behind; the next holder of the name replaces it
    // and is reached there.
    struct stat left {};
    EXPECT_EQ(::lstat(dataPath(unique("pr-killed")).c_str(), &left), 0);
    Recorder recorder;
    Recorder sender;
    ASSERT_NE(CreateSvcNode(unique("pr-killed-from"), &sender, recordingCallback), 0u);
    EXPECT_EQ(sendNumbered(unique("pr-killed-from"), unique("pr-killed"), 1), 0)
        << "a left-behind file is no node";
    ASSERT_NE(CreateSvcNode(unique("pr-killed"), &recorder, recordingCallback), 0u);
    EXPECT_EQ(sendNumbered(unique("pr-killed-from"), unique("pr-killed"), 2), 1);
    EXPECT_TRUE(pumpUntil([&] { return recorder.buffers.size() == 1; }));
    DeleteSvcNode(unique("pr-killed-from"));
    DeleteSvcNode(unique("pr-killed"));
    EXPECT_NE(::lstat(dataPath(unique("pr-killed")).c_str(), &left), 0)
        << "DeleteSvcNode removes the file";
}

// A runtime directory made for one test, removed with everything in it.
class RuntimeDirectory {
  public:
    // mkdtemp writes the chosen name over the X's, so it needs a writable array. It creates the
    // directory with mode 0700, the private state from which the directory cases start. On failure
    // the path stays empty, and the test asserts against that before using it.
    RuntimeDirectory() {
        char path[] = "/tmp/zv-runtime-XXXXXX";
        path_ = ::mkdtemp(path) != nullptr ? path : "";
    }
    ~RuntimeDirectory() {
        // An empty path means that no directory was made. Otherwise the removal has to be
        // recursive, because the cases and the helper create directories, links and sockets
        // inside.
        if (!path_.empty()) {
            (void)std::system(("rm -rf '" + path_ + "'").c_str());
        }
    }
    const std::string& path() const { return path_; }
    std::string netnsLeaf() const {
        // The leaf brings its own leading slash, so it can be appended to a base path as it is:
        // namespace id 42 gives "/net-42". It is empty when the id cannot be read.
        uint64_t netns = 0;
        return networkNamespaceId(&netns) ? "/net-" + std::to_string(netns) : "";
    }

  private:
    std::string path_;
};

// One state of the runtime directory and what must follow from it. When created is false the
// helper gets no node, and inRuntime is then not looked at. prepare is a plain function pointer,
// so the lambdas in the case list cannot capture anything and receive both paths as arguments.
struct DirectoryCase {
    const char* label;
    // Spoils (or not) the runtime directory before the helper starts.
    void (*prepare)(const std::string& runtime, const std::string& netnsLeaf);
    bool created;
    bool inRuntime;  // the socket is below the runtime directory, else below /tmp
};

// Listed by its case name, not by its bytes.
void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.label;
}

class SocketDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(SocketDirectoryTest, UsedOnlyWhenPrivateToThisUser) {
    const DirectoryCase& c = GetParam();
    // Without root the chown in this case would fail and leave a private directory owned by this
    // user. The helper would then answer "ready" where "taken" is expected.
    if (::geteuid() != 0 && std::string(c.label) == "OwnedByAnotherUser") {
        GTEST_SKIP() << "needs root to give a directory to another user";
    }
    RuntimeDirectory runtime;
    ASSERT_FALSE(runtime.path().empty());
    const std::string leaf = runtime.netnsLeaf();
    ASSERT_FALSE(leaf.empty());
    c.prepare(runtime.path(), leaf);
    ChildProcess holder;
    std::string line;
    ASSERT_TRUE(holder.start(helperPath(), {"hold", unique("pr-dir")},
                             {{"XDG_RUNTIME_DIR", runtime.path()}}));
    ASSERT_TRUE(holder.readLine(&line));
    // The helper says "taken" whenever it gets no node, also when the directory was refused, so
    // the word does not mean here that another process holds the name.
    EXPECT_EQ(line, c.created ? "ready" : "taken");
    if (c.created) {
        // The socket's path is base, then leaf, then the token of the node's name. Outside the
        // runtime directory the base carries the effective user id, for example /tmp/wzvipc-1000
        // for user 1000.
        const std::string base =
            c.inRuntime ? runtime.path() + "/wzvipc" : "/tmp/wzvipc-" + std::to_string(::geteuid());
        struct stat status {};
        ASSERT_EQ(::lstat((base + leaf + "/" + tokenOf(unique("pr-dir"))).c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        for (const std::string& directory : {base, base + leaf}) {
            // lstat does not follow links, so a link to a proper directory would fail S_ISDIR. The
            // mask 0777 drops the file type bits, and what remains must be exactly 0700 on both
            // levels.
            ASSERT_EQ(::lstat(directory.c_str(), &status), 0) << directory;
            EXPECT_TRUE(S_ISDIR(status.st_mode)) << directory;
            EXPECT_EQ(status.st_mode & 0777, 0700u) << directory;
        }
    }
    holder.closeInput();
    holder.wait();
}

// A wzvipc directory that is a link, open to others or owned by someone else makes creation fail,
// with no move to /tmp. Only when the runtime directory itself is open to others is it passed over
// and /tmp used. The chmod calls after mkdir are needed because the umask can take bits from the
// mode given to mkdir: under umask 077, 0777 would become 0700 and spoil nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketDirectoryTest,
    ::testing::Values(DirectoryCase{"MadeWhenMissing",
                                    [](const std::string&, const std::string&) {}, true, true},
                      DirectoryCase{"ALinkIsRefused",
                                    [](const std::string& runtime, const std::string&) {
                                        ::mkdir((runtime + "/elsewhere").c_str(), 0700);
                                        ::symlink((runtime + "/elsewhere").c_str(),
                                                  (runtime + "/wzvipc").c_str());
                                    },
                                    false, false},
                      DirectoryCase{"OpenToOthersIsRefused",
                                    [](const std::string& runtime, const std::string&) {
                                        ::mkdir((runtime + "/wzvipc").c_str(), 0700);
                                        ::chmod((runtime + "/wzvipc").c_str(), 0755);
                                    },
                                    false, false},
                      DirectoryCase{"NamespaceDirectoryOpenToOthersIsRefused",
                                    [](const std::string& runtime, const std::string& leaf) {
                                        ::mkdir((runtime + "/wzvipc").c_str(), 0700);
                                        ::mkdir((runtime + "/wzvipc" + leaf).c_str(), 0700);
                                        ::chmod((runtime + "/wzvipc" + leaf).c_str(), 0777);
                                    },
                                    false, false},
                      DirectoryCase{"OwnedByAnotherUser",
                                    [](const std::string& runtime, const std::string&) {
                                        ::mkdir((runtime + "/wzvipc").c_str(), 0700);
                                        (void)::chown((runtime + "/wzvipc").c_str(), 65534, 65534);
                                    },
                                    false, false},
                      DirectoryCase{"ARuntimeDirectoryOpenToOthersIsNotUsed",
                                    [](const std::string& runtime, const std::string&) {
                                        ::chmod(runtime.c_str(), 0755);
                                    },
                                    true, false}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.label; });

TEST(Process, AChildStartedMeanwhileDoesNotKeepANameAlive) {
    Recorder recorder;
    ASSERT_NE(CreateSvcNode(unique("pr-parent"), &recorder, recordingCallback), 0u);
    ChildProcess child;  // started while the node exists, and still running
    std::string line;
    ASSERT_TRUE(child.start(helperPath(), {"hold", unique("pr-child")}));
    ASSERT_TRUE(child.readLine(&line));
    ASSERT_EQ(line, "ready");
    // The child is still running at this point. Had it inherited the node's socket, that copy
    // would keep the socket open after the deletion, and the name would still seem to be in use.
    EXPECT_EQ(DeleteSvcNode(unique("pr-parent")), 1);
    EXPECT_EQ(SvcNodeExists(unique("pr-parent")), 0);  // the child holds no copy of the socket
    child.closeInput();
    child.wait();
}

TEST(Process, RequestsAndRepliesTravelWholeBetweenProcesses) {
    ChildProcess echo;
    std::string line;
    ASSERT_TRUE(echo.start(helperPath(), {"echo", unique("pr-echo")}));
    ASSERT_TRUE(echo.readLine(&line));
    ASSERT_EQ(line, "ready");
    Recorder client;
    ASSERT_NE(CreateSvcNode(unique("pr-client"), &client, recordingCallback), 0u);
    // The sizes run from an empty second item to 3 MiB, which is past the inline limit and so
    // travels in a memory file. The requests therefore cover both ways a buffer can leave a
    // socket.
    const size_t sizes[] = {0, 1, 4, 1000, 65000, 70000, 3u << 20};
    std::vector<BufferLayout> sent;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        BufferLayout request;
        request.sender = unique("pr-client");
        request.addressee = unique("pr-echo");
        request.correlationId = static_cast<uint32_t>(1000 + i);
        // The 4 extra bytes leave room for the 32-bit number even when the size is 0.
        request.items.push_back(numberedItem(static_cast<uint32_t>(i), sizes[i] + 4));
        request.items.push_back(std::vector<uint8_t>(sizes[i], static_cast<uint8_t>(i)));
        sent.push_back(request);
        ASSERT_EQ(EnqueueMessage(libraryBuffer(makeBuffer(request))), 1);
    }
    ASSERT_TRUE(pumpUntil([&] { return client.buffers.size() == sent.size(); }));
    for (size_t i = 0; i < sent.size(); ++i) {
        // Replies are matched by position, so they must also come back in the order of the
        // requests. Sender and addressee are swapped, while the correlation id returns unchanged:
        // the request at index 3 carries 1003, and so must its reply.
        const BufferLayout& reply = client.buffers[i];
        EXPECT_EQ(reply.kind, 1);
        EXPECT_EQ(reply.sender, unique("pr-echo"));
        EXPECT_EQ(reply.addressee, unique("pr-client"));
        EXPECT_EQ(reply.correlationId, sent[i].correlationId);
        EXPECT_EQ(reply.items, sent[i].items) << "buffer " << i;
    }
    echo.closeInput();
    echo.wait();
    DeleteSvcNode(unique("pr-client"));
}

// One environment variable for the helper and the line it must then print. That line always states
// features and timeout together, so a case also shows that setting one leaves the other alone.
struct SettingCase {
    const char* variable;
    const char* value;
    const char* expectedLine;
    bool complaint;
};

// Listed by its case, not by its bytes.
void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.variable << "=" << c.value;
}

class ProcessSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ProcessSettings, AreReadAtLoadAndMalformedOnesReported) {
    const SettingCase& c = GetParam();
    ChildProcess child;
    std::string line;
    ASSERT_TRUE(child.start(helperPath(), {"settings"}, {{c.variable, c.value}}));
    ASSERT_TRUE(child.readLine(&line));
    const std::string errors = child.readAllErrors();
    child.wait();
    EXPECT_EQ(line, c.expectedLine);
    if (c.complaint) {
        EXPECT_NE(errors.find(std::string("wzvipc32: ignoring ") + c.variable), std::string::npos)
            << errors;
    } else {
        // A well-formed value must leave the error stream empty, so even an unrelated warning
        // fails the case.
        EXPECT_EQ(errors, "");
    }
}

// A malformed value is ignored and the default stays: "soon" leaves the timeout at 1234, while
// "2500" replaces it. Zero is a valid value for WZVIPC_FEATURES but not for WZVIPC_TICK_MS. The
// tick, fault and system name settings do not appear in the printed line, so for them the
// complaint is the real check.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessSettings,
    ::testing::Values(SettingCase{"WZVIPC_FEATURES", "0x11", "features 0x11 timeout 1234", false},
                      SettingCase{"WZVIPC_FEATURES", "0", "features 0x0 timeout 1234", false},
                      SettingCase{"WZVIPC_FEATURES", "consent", "features 0x10 timeout 1234", true},
                      SettingCase{"WZVIPC_TIMEOUT_MS", "2500", "features 0x10 timeout 2500", false},
                      SettingCase{"WZVIPC_TIMEOUT_MS", "soon", "features 0x10 timeout 1234", true},
                      SettingCase{"WZVIPC_TICK_MS", "0", "features 0x10 timeout 1234", true},
                      SettingCase{"WZVIPC_FAULTS", "drop=2", "features 0x10 timeout 1234", true},
                      SettingCase{"WZVIPC_SYSTEM_NAME", "a b", "features 0x10 timeout 1234",
                                  true}));

// Collects a child's standard output from this thread's message loop, so the
// test keeps reading its node while the child sends (a node's queue holds
// only a few datagrams; a sender waits while it is full).
class OutputWatch {
  public:
    // The window's handler captures this, so the object must not be copied or moved while the
    // window exists. The handler runs from the message loop of the creating thread, the same one
    // that calls lines(), and so text_ needs no lock.
    explicit OutputWatch(int fd) : fd_(fd) {
        window_ = platform::createWindow(
            [this](platform::WindowHandle, uint32_t id, uintptr_t, intptr_t) -> intptr_t {
                if (id == kReadable) {
                    char chunk[512];
                    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
                    // A result of 0 means that the child closed its output, and a negative one is
                    // an error. Watching stops in both cases, because a stream at its end stays
                    // readable and would trigger this handler again and again.
                    if (got > 0) {
                        text_.append(chunk, static_cast<size_t>(got));
                    } else {
                        platform::unwatchDescriptor(window_, fd_);
                    }
                }
                return 0;
            });
        // Watching starts last, since the handler uses window_, which is assigned only when
        // createWindow has returned.
        platform::watchDescriptor(window_, fd_, kReadable);
    }
    ~OutputWatch() {
        // The descriptor is unwatched before the window it reports to is destroyed. It is not
        // closed here, because it was only lent to this object by the caller.
        platform::unwatchDescriptor(window_, fd_);
        platform::destroyWindow(window_);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Only lines that have ended are returned. If "accepted 10", a newline and "coun" have
        // been read, the result is one line, so a wait for two lines goes on until the second is
        // complete.
        size_t at = 0;
        for (size_t end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1) {
            out.push_back(text_.substr(at, end - at));
        }
        return out;
    }

  private:
    static constexpr uint32_t kReadable = platform::kMsgUser + 7;
    const int fd_;
    platform::WindowHandle window_ = platform::kNoWindow;
    std::string text_;
};

// The helper's counters as parsed from its second line; they belong to its process, so
// WzvGetCounters called here would not show them. The type has to match the %llu conversions in
// the sscanf call.
struct HelperCounters {
    unsigned long long sent = 0, dropped = 0, duplicated = 0, reordered = 0, delayed = 0, lost = 0;
    unsigned long long lent = 0, copied = 0;
};

// A helper that sends `count` numbered buffers to a node of this test under
// the given faults, and the numbers that arrive, in arrival order.
class FaultRun {
  public:
    // The sending node is named for sourceTag (tag when empty): fault
    // decisions follow the seed and the sender's name.
    // command: "send", or "sendlent" for lent buffers (EnqueueLentMessage).
    FaultRun(const std::string& faults, uint32_t count, const std::string& tag,
             const std::string& sourceTag = "", const std::string& command = "send",
             size_t size = 16)
        : sink_(unique("pr-sink-" + tag)),
          source_(unique("pr-src-" + (sourceTag.empty() ? tag : sourceTag))) {
        // The nodes are made before the helper starts, because it sends at once and a buffer for
        // an unregistered name is refused. A constructor cannot use gtest's fatal assertions, so
        // the outcome is kept in ok_, which the tests assert before relying on anything else.
        ok_ = CreateSvcNode(sink_, &recorder_, recordingCallback) != 0 &&
              CreateSvcNode(marker_, &markerRecorder_, recordingCallback) != 0 &&
              child_.start(helperPath(),
                           {command, source_, sink_, std::to_string(count), std::to_string(size)},
                           {{"WZVIPC_FAULTS", faults}});
        if (!ok_) {
            return;
        }
        // The watch ends with the constructor, but buffers that arrive during this wait are
        // already in recorder_, so receive and numbers count them as well.
        OutputWatch output(child_.outputDescriptor());
        ok_ = pumpUntil([&] { return output.lines().size() >= 2; });
        const std::vector<std::string> lines = output.lines();
        // ok_ is tested first so that lines[0] and lines[1] are never read from a shorter list.
        // The accepted count must equal count under each fault, even when everything is dropped,
        // and sscanf must fill all eight fields.
        ok_ = ok_ && lines[0] == "accepted " + std::to_string(count) &&
              std::sscanf(lines[1].c_str(),
                          "counters sent=%llu dropped=%llu duplicated=%llu reordered=%llu "
                          "delayed=%llu lost=%llu lent=%llu copied=%llu",
                          &counters_.sent, &counters_.dropped, &counters_.duplicated,
                          &counters_.reordered, &counters_.delayed, &counters_.lost,
                          &counters_.lent, &counters_.copied) == 8;
    }
    ~FaultRun() {
        // The helper is ended first, so that it does not send to a sink that is going away. The
        // nodes are deleted in this body because their callbacks write to the recorders, which are
        // destroyed right after it.
        child_.closeInput();
        child_.wait();
        DeleteSvcNode(sink_);
        DeleteSvcNode(marker_);
    }
    bool ok() const { return ok_; }
    const HelperCounters& counters() const { return counters_; }

    // Waits for `expected` buffers, then for a marker sent after them through
    // the same socket, so that nothing further from the helper is pending
    // behind them (for faults that send at once).
    bool receive(size_t expected) {
        // The wait uses numbers(), which skips markers, while the second one counts all recorded
        // buffers and so notices the marker. With expected 0 the first wait ends at once, and only
        // the marker shows that nothing else came.
        if (!pumpUntil([&] { return numbers().size() >= expected; })) {
            return false;
        }
        const size_t before = recorder_.buffers.size();
        return sendNumbered(marker_, sink_, kMarker) == 1 &&
               pumpUntil([&] { return recorder_.buffers.size() > before; });
    }
    // Buffers whose numbered item is not intact (the padding overwritten).
    size_t damaged() const {
        size_t count = 0;
        for (const BufferLayout& buffer : recorder_.buffers) {
            count += numberedItemIntact(buffer.items.at(0)) ? 0 : 1;
        }
        return count;
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> out;
        for (const BufferLayout& buffer : recorder_.buffers) {
            const uint32_t number = itemNumber(buffer.items.at(0));
            if (number != kMarker) {
                out.push_back(number);
            }
        }
        return out;
    }

  private:
    // The helper numbers its buffers from 0, so with the counts used here no real buffer can have
    // this value and be filtered out of numbers().
    static constexpr uint32_t kMarker = 0xfffffff0u;
    const std::string sink_;
    const std::string source_;
    // This name has no tag, so only one FaultRun may exist at a time. A second one would fail to
    // register the marker, and its ok() would be false.
    const std::string marker_ = unique("pr-marker");
    Recorder recorder_;
    Recorder markerRecorder_;
    ChildProcess child_;
    HelperCounters counters_;
    bool ok_ = false;
};

TEST(ProcessFaults, NeverTurnARefusalIntoAnAcceptance) {
    // Each fault needs a helper of its own, since the settings are read at load. No node is
    // registered as "pr-nobody", so all 5 sends must be refused: a buffer that would be dropped or
    // held back anyway must still not count as accepted.
    for (const char* faults : {"drop=1", "dup=1", "reorder=1", "delay=5-10"}) {
        ChildProcess child;
        std::string line;
        ASSERT_TRUE(child.start(helperPath(),
                                {"send", unique("pr-src-refused"), unique("pr-nobody"), "5", "16"},
                                {{"WZVIPC_FAULTS", faults}}));
        ASSERT_TRUE(child.readLine(&line));
        EXPECT_EQ(line, "accepted 0") << faults;
        child.closeInput();
        child.wait();
    }
}

TEST(ProcessFaults, DropOneLosesEverythingYetAcceptsIt) {
    FaultRun run("drop=1,seed=7", 10, "drop");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.counters().dropped, 10u);
    EXPECT_EQ(run.counters().sent, 0u);
    // The marker gets through despite drop=1 because this process sends it, not the helper that
    // was given the faults.
    ASSERT_TRUE(run.receive(0));
    EXPECT_TRUE(run.numbers().empty());
}

TEST(ProcessFaults, DupOneDeliversEachBufferTwice) {
    FaultRun run("dup=1,seed=7", 10, "dup");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.counters().duplicated, 10u);
    EXPECT_EQ(run.counters().sent, 20u);
    ASSERT_TRUE(run.receive(20));
    // Counting by number is stricter than the total of 20, which would also be reached if one
    // buffer came three times and another once.
    std::map<uint32_t, int> seen;
    for (uint32_t number : run.numbers()) {
        ++seen[number];
    }
    ASSERT_EQ(seen.size(), 10u);
    for (const auto& [number, times] : seen) {
        EXPECT_EQ(times, 2) << number;
    }
}

TEST(ProcessFaults, ASeedDecidesWhichBuffersAreDropped) {
    // The tag names the sink and differs for each run, while the sender argument names the source,
    // which takes part in the fault decisions. Passing them separately lets runs a and b repeat
    // the same draws with different sinks. The checks inside are EXPECT because a fatal assertion
    // cannot be used in a function that returns a value.
    auto survivors = [](const char* faults, const char* tag, const char* sender,
                        unsigned long long* dropped) {
        FaultRun run(faults, 40, tag, sender);
        EXPECT_TRUE(run.ok());
        *dropped = run.counters().dropped;
        EXPECT_TRUE(run.receive(40 - *dropped));
        const std::vector<uint32_t> numbers = run.numbers();
        // The size is checked on the vector, because the set built from it next would hide a
        // duplicate.
        EXPECT_EQ(numbers.size(), 40 - *dropped);
        return std::set<uint32_t>(numbers.begin(), numbers.end());
    };
    // The same seed and sender name repeat the run; another seed, or another
    // sender with the same seed, draws other decisions.
    unsigned long long droppedA = 0, droppedB = 0, droppedC = 0, droppedD = 0;
    const std::set<uint32_t> a = survivors("drop=0.3,seed=7", "seed-a", "sender", &droppedA);
    const std::set<uint32_t> b = survivors("drop=0.3,seed=7", "seed-b", "sender", &droppedB);
    const std::set<uint32_t> c = survivors("drop=0.3,seed=8", "seed-c", "sender", &droppedC);
    const std::set<uint32_t> d = survivors("drop=0.3,seed=7", "seed-d", "other", &droppedD);
    EXPECT_EQ(a, b);
    EXPECT_EQ(droppedA, droppedB);
    // With none or all of the 40 dropped, a and b would be equal whatever the seed did, so the
    // count must lie between 1 and 39.
    EXPECT_GT(droppedA, 0u);
    EXPECT_LT(droppedA, 40u);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
}

TEST(ProcessFaults, DelayedBuffersAllArriveOnce) {
    FaultRun run("delay=1-20,seed=3", 30, "delay");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.counters().delayed, 30u);
    // receive would be the wrong wait here: a delayed buffer may still be held in the helper when
    // a marker from this process has already passed.
    ASSERT_TRUE(pumpUntil([&] { return run.numbers().size() >= 30; }));
    std::vector<uint32_t> numbers = run.numbers();
    // Delays may change the order, so it is set aside by sorting. Position i must then hold i, and
    // a missing or doubled number shifts the rest and shows up.
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(numbers.at(i), i);
    }
}

TEST(ProcessFaults, ReorderedBuffersArriveOnceButOutOfOrder) {
    // No source tag is given, so the sending node is named for "reorder". The draws depend on both
    // seed and sender name, so changing either the seed or this tag changes which buffers are
    // reordered.
    FaultRun run("reorder=0.5,seed=5", 30, "reorder");
    ASSERT_TRUE(run.ok());
    EXPECT_GT(run.counters().reordered, 0u);
    ASSERT_TRUE(pumpUntil([&] { return run.numbers().size() >= 30; }));
    const std::vector<uint32_t> arrived = run.numbers();
    std::vector<uint32_t> sorted = arrived;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(sorted.at(i), i);
    }
    EXPECT_NE(arrived, sorted);
}

// The sender overwrites each lent buffer as soon as the call returns: what
// fault injection sends later must be the library's own copy.
TEST(ProcessFaults, LentBuffersSentLaterAreCopiedAndArriveIntact) {
    struct LentFault {
        const char* faults;
        const char* tag;
        // How many buffers must arrive for the 30 that are sent: 30 when each goes out once, 60
        // when dup=1 sends each twice.
        size_t arrivals;
    };
    for (const LentFault& f : {LentFault{"delay=1-20,seed=3", "lent-delay", 30},
                               LentFault{"reorder=0.5,seed=5", "lent-reorder", 30},
                               LentFault{"dup=1,seed=7", "lent-dup", 60}}) {
        SCOPED_TRACE(f.faults);
        FaultRun run(f.faults, 30, f.tag, "", "sendlent", 200);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.counters().lent, 30u);
        // Only what goes out after the call is copied; a duplicate goes
        // inside it.
        EXPECT_EQ(run.counters().copied, run.counters().delayed + run.counters().reordered);
        ASSERT_TRUE(pumpUntil([&] { return run.numbers().size() >= f.arrivals; }));
        // The wait ends at this count or above it, so the exact number is checked separately to
        // catch a surplus.
        EXPECT_EQ(run.numbers().size(), f.arrivals);
        EXPECT_EQ(run.damaged(), 0u);
        std::vector<uint32_t> numbers = run.numbers();
        // std::unique removes only neighbouring duplicates, so the numbers are sorted first. The
        // 60 arrivals of the dup=1 case must come down to 30 distinct numbers, just like those of
        // the other two.
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        EXPECT_EQ(numbers.size(), 30u);
    }
}

}  // namespace
}  // namespace zv::messaging::test
