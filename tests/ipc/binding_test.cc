// The library module wrapper and the binding of the messaging library, with
// fake libraries built for the purpose: one with every name (counting its
// initialisation calls), one without DeleteSvcNode, one without any optional
// name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/library_module.h"
#include "ipc/messaging_binding.h"
#include "ipc/service_node.h"
#include "platform/module.h"
#include "tests/ipc/fake_library.h"

namespace zv::ipc {
namespace {

using testing::isLoaded;
using testing::kFakeFull;
using testing::kFakeNoDelete;
using testing::kFakeNoOptional;
using testing::loadedFakeControl;
using testing::selectLibrary;
using testing::testLibraryPath;
using testing::unselectLibrary;

// The binding and the error mode belong to the whole process, so each test hands both back: the
// binding is forgotten, WZVIPC32_LIBRARY is unset and the error mode is 0 again, even when an
// ASSERT ended the test early.
class BindingTest : public ::testing::Test {
  protected:
    void TearDown() override {
        unselectLibrary();
        platform::setErrorMode(0);
    }
};

// An EntryPoint value is the index into the name table, so a name inserted or moved shifts those
// after it. Both the order and the count are therefore fixed here.
TEST(EntryPointTable, EighteenNamesInTableOrder) {
    const std::vector<std::string> expected = {
        "InitApplication",        "TermApplication",        "AllocateMessage", "FreeMessage",
        "EnqueueMessage",         "SvcNodeExists",          "CreateSvcNode",   "DeleteSvcNode",
        "GetGlobalTimeout",       "SetGlobalTimeout",       "SetLocalSysName", "LocalSysName",
        "EnqueueMessage2",        "Queue32LocalMACAddr",    "ZVLocalUniqueID", "ZVUseInputDesktop",
        "Queue32SetFeatureFlags", "Queue32GetFeatureFlags",
    };
    // An ASSERT, since the loop indexes expected with i and a larger count would read past its 18
    // entries.
    ASSERT_EQ(kEntryPointCount, 18);
    for (int i = 0; i < kEntryPointCount; ++i) {
        EXPECT_EQ(entryPointName(static_cast<EntryPoint>(i)), expected[i]) << i;
    }
}

TEST_F(BindingTest, LibraryModuleWithNoNameLoadsNothing) {
    LibraryModule module(nullptr);
    EXPECT_EQ(module.libraryHandle(), nullptr);
    EXPECT_EQ(module.fileName(), nullptr);
    EXPECT_EQ(module.ownsHandle(), 0);
    EXPECT_EQ(module.refCount(), 0);
    for (int i = 0; i < kEntryPointCount; ++i) {
        EXPECT_EQ(module.procAddress(entryPointName(static_cast<EntryPoint>(i))), nullptr);
    }
    EXPECT_EQ(module.load(), 0);
}

TEST_F(BindingTest, LibraryModuleLoadsCountsAndFrees) {
    const std::string path = testLibraryPath(kFakeNoOptional);
    // The library must not be loaded beforehand, or the last check could not tell this module's
    // release from a load that something else still holds.
    ASSERT_FALSE(isLoaded(path));
    {
        LibraryModule module(path.c_str());
        ASSERT_NE(module.libraryHandle(), nullptr);
        EXPECT_STREQ(module.fileName(), path.c_str());
        EXPECT_EQ(module.ownsHandle(), 1);
        EXPECT_EQ(module.refCount(), 1);
        EXPECT_TRUE(isLoaded(path));
        // This fake is built without the optional names, so a required name resolves while
        // GetGlobalTimeout gives nullptr. A null name gets the same answer as an unknown one.
        EXPECT_NE(module.procAddress("InitApplication"), nullptr);
        EXPECT_EQ(module.procAddress("GetGlobalTimeout"), nullptr);
        EXPECT_EQ(module.procAddress(nullptr), nullptr);
        const platform::ModuleHandle handle = module.libraryHandle();
        // A second load() raises refCount to 2 and keeps the handle. If it opened the library
        // again with just one free at the end, the loader's own count would stay at 1 and the
        // library would remain loaded after this block.
        EXPECT_EQ(module.load(), 1);
        EXPECT_EQ(module.refCount(), 2);
        EXPECT_EQ(module.libraryHandle(), handle);
    }
    EXPECT_FALSE(isLoaded(path));  // one free, whatever refCount said
}

TEST_F(BindingTest, LibraryModuleSetsTheErrorModeAroundTheLoadAndRestoresIt) {
    const std::string path = testLibraryPath(kFakeFull);
    // A mode that is easy to recognise afterwards. The fake notes the mode in force while the
    // loader runs it, so errorModeAtLoad shows what was set during the load and errorMode() what
    // is left after it.
    platform::setErrorMode(0x1234);
    LibraryModule module(path.c_str());
    ASSERT_NE(module.libraryHandle(), nullptr);
    FakeMessagingState* fake = loadedFakeControl(path);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->errorModeAtLoad, kLoadErrorMode);
    EXPECT_EQ(platform::errorMode(), 0x1234u);
}

TEST_F(BindingTest, FailedLoadLeavesEveryFieldZeroAndTheErrorModeAsItWas) {
    platform::setErrorMode(0x0042);
    LibraryModule module("/nonexistent/dir/libnothing.so");
    EXPECT_EQ(module.libraryHandle(), nullptr);
    EXPECT_EQ(module.ownsHandle(), 0);
    EXPECT_EQ(module.refCount(), 0);
    // The name survives a failed load; the handle, the ownership flag and the count stay 0.
    EXPECT_STREQ(module.fileName(), "/nonexistent/dir/libnothing.so");
    EXPECT_EQ(platform::errorMode(), 0x0042u);
    EXPECT_EQ(module.procAddress("InitApplication"), nullptr);
}

TEST_F(BindingTest, CandidatesAreTheVariableAloneElseOwnDirectoryThenSearch) {
    selectLibrary("/some/where/libx.so");
    EXPECT_EQ(messagingLibraryCandidates(), std::vector<std::string>{"/some/where/libx.so"});

    unselectLibrary();
    std::string self;
    // The directory is that of the module containing bindMessagingLibrary, which need not be the
    // test program itself.
    ASSERT_TRUE(platform::moduleFilePath(
        platform::moduleHandleContaining(reinterpret_cast<const void*>(&bindMessagingLibrary)),
        &self));
    // Keeps the slash: for /a/b/prog, rfind gives 4 and substr takes 5 characters, /a/b/, so a
    // file name can be appended directly.
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    EXPECT_EQ(messagingLibraryCandidates(),
              (std::vector<std::string>{dir + "libwzvipc32.so", "libwzvipc32.so"}));

    setenv("WZVIPC32_LIBRARY", "", 1);  // set but empty: as if unset
    EXPECT_EQ(messagingLibraryCandidates().size(), 2u);
}

TEST_F(BindingTest, BindsOnceInitialisingOnce) {
    const std::string path = testLibraryPath(kFakeFull);
    selectLibrary(path);
    EXPECT_EQ(queryFeatureFlags(), 0u);  // does not bind
    EXPECT_FALSE(isLoaded(path));
    EXPECT_EQ(boundNodeCallback(), nullptr);

    ASSERT_EQ(bindMessagingLibrary(), 1);
    FakeMessagingState* fake = loadedFakeControl(path);
    ASSERT_NE(fake, nullptr);
    // The desktop call has to come before InitApplication. The fake records both in the order they
    // are made.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"ZVUseInputDesktop(0)", "InitApplication"}));
    EXPECT_EQ(boundNodeCallback(), &ServiceNode::nodeCallback);
    for (int i = 0; i < kEntryPointCount; ++i) {
        EXPECT_NE(entryPointAddress(static_cast<EntryPoint>(i)), nullptr) << i;
    }

    ASSERT_EQ(bindMessagingLibrary(), 1);
    // Set after the binding was made, so the answers below show that the library is asked at the
    // time of the call and not once while binding.
    fake->featureFlags = 0x10;
    fake->existingNames.insert("GLTService");
    EXPECT_EQ(nodeExists("GLTService"), 1);
    EXPECT_EQ(nodeExists("Other"), 0);
    EXPECT_EQ(queryFeatureFlags(), 0x10u);
    // The fake records neither SvcNodeExists nor Queue32GetFeatureFlags, so the list still holds
    // just the two calls of the first bind.
    EXPECT_EQ(fake->calls.size(), 2u);  // neither call made again
}

TEST_F(BindingTest, NodeExistsBindsOnFirstUse) {
    const std::string path = testLibraryPath(kFakeFull);
    selectLibrary(path);
    // The 0 is the fake's own answer, as existingNames holds nothing. The two recorded calls show
    // that the binding was made first.
    EXPECT_EQ(nodeExists("Anything"), 0);
    FakeMessagingState* fake = loadedFakeControl(path);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->calls.size(), 2u);
}

TEST_F(BindingTest, WithoutDeleteSvcNodeBindingFailsAndTheLoadIsReleased) {
    const std::string path = testLibraryPath(kFakeNoDelete);
    selectLibrary(path);
    // The library loads, but a required name is missing, so the attempt is undone as a whole: the
    // load is released, no address is kept and no callback is set.
    EXPECT_EQ(bindMessagingLibrary(), 0);
    EXPECT_FALSE(isLoaded(path));
    // Nothing is bound, so this makes another attempt, which has to release its load as well.
    EXPECT_EQ(nodeExists("GLTService"), 0);
    EXPECT_FALSE(isLoaded(path));
    for (int i = 0; i < kEntryPointCount; ++i) {
        EXPECT_EQ(entryPointAddress(static_cast<EntryPoint>(i)), nullptr) << i;
    }
    EXPECT_EQ(boundNodeCallback(), nullptr);
    EXPECT_EQ(queryFeatureFlags(), 0u);

    // Without a binding the node is not valid, and name() is null although a name was given.
    ServiceNode node("N");
    EXPECT_FALSE(node.isValid());
    EXPECT_EQ(node.name(), nullptr);
}

TEST_F(BindingTest, AFailedAttemptIsFollowedByAFreshOne) {
    selectLibrary(testLibraryPath(kFakeNoDelete));
    ASSERT_EQ(bindMessagingLibrary(), 0);
    // Still unbound: the next attempt starts again (here with another library).
    const std::string good = testLibraryPath(kFakeFull);
    // Uses setenv and not selectLibrary, which would reset the binding and so hide a failure that
    // had been remembered.
    setenv("WZVIPC32_LIBRARY", good.c_str(), 1);
    ASSERT_EQ(bindMessagingLibrary(), 1);
    FakeMessagingState* fake = loadedFakeControl(good);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"ZVUseInputDesktop(0)", "InitApplication"}));
}

TEST_F(BindingTest, WithoutOptionalNamesItBindsAndGivesNoFlags) {
    const std::string path = testLibraryPath(kFakeNoOptional);
    selectLibrary(path);
    ASSERT_EQ(bindMessagingLibrary(), 1);
    FakeMessagingState* fake = loadedFakeControl(path);
    ASSERT_NE(fake, nullptr);
    fake->featureFlags = 0x10;  // not reachable without the entry point
    EXPECT_EQ(queryFeatureFlags(), 0u);
    // ZVUseInputDesktop is itself optional and absent here, so the binding skips it and calls
    // InitApplication alone.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"InitApplication"});
    // The required names come first in the table, so the optional ones run from
    // kRequiredEntryPointCount to the end.
    for (int i = kRequiredEntryPointCount; i < kEntryPointCount; ++i) {
        EXPECT_EQ(entryPointAddress(static_cast<EntryPoint>(i)), nullptr) << i;
    }
}

TEST_F(BindingTest, AMissingLibraryFailsWithTheErrorModeRestored) {
    selectLibrary("/nonexistent/libwzvipc32.so");
    // A failed load has to put the mode back just as a successful one does.
    platform::setErrorMode(0x0007);
    EXPECT_EQ(bindMessagingLibrary(), 0);
    EXPECT_EQ(platform::errorMode(), 0x0007u);
    EXPECT_EQ(nodeExists("X"), 0);
    ServiceNode node("N");
    EXPECT_FALSE(node.isValid());
}

TEST_F(BindingTest, TheRealLibraryIsFoundWithoutTheVariable) {
    // The test program links libwzvipc32.so; the loader's search finds it
    // when the program's own directory has none.
    unselectLibrary();
    // The real library has no fake control block to inspect, so the check is that a required entry
    // point has an address.
    ASSERT_EQ(bindMessagingLibrary(), 1);
    EXPECT_NE(entryPointAddress(EntryPoint::kCreateSvcNode), nullptr);
}

}  // namespace
}  // namespace zv::ipc
