// The working directory's lock, what its holder records, and the edit lock every writer of the
// configuration takes.
#include "lanlocator/storage/edit_lock.h"
#include "lanlocator/storage/work_directory_lock.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using storage::CEditLock;
using storage::CWorkDirectoryLock;

// Asked under the edit lock, as the list commands ask; the process itself holds the
// directory through another descriptor, which the kernel names as this process.
TEST(WorkDirectoryLock, TheHolderIsWhatItRecordedWhenTheKernelNamesTheSameProcess)
{
    devicetest::TempDir dir;
    const std::string directory = dir.path().string();
    const std::string record = dir.file(CEditLock::kFileName);
    {
        const CEditLock edit(directory);
        EXPECT_EQ(CWorkDirectoryLock::holderOf(directory).kind, CWorkDirectoryLock::kNone);
    }
    for (const CWorkDirectoryLock::Kind kind : {CWorkDirectoryLock::kConsole, CWorkDirectoryLock::kWindow}) {
        CWorkDirectoryLock lock;
        int error = 0;
        ASSERT_EQ(lock.acquire(directory, error, kind), CWorkDirectoryLock::kLocked);
        const CEditLock edit(directory);
        const CWorkDirectoryLock::Holder holder = CWorkDirectoryLock::holderOf(directory);
        EXPECT_EQ(holder.kind, kind);
        EXPECT_EQ(holder.pid, ::getpid());
        // A record that names another process is somebody else's, from before.
        devicetest::writeFile(record, "console " + std::to_string(::getpid() + 1) + "\n");
        EXPECT_EQ(CWorkDirectoryLock::holderOf(directory).kind, CWorkDirectoryLock::kUnknown);
        devicetest::writeFile(record, "");
        EXPECT_EQ(CWorkDirectoryLock::holderOf(directory).kind, CWorkDirectoryLock::kUnknown);
    }
    // Released: free, whatever the file still says.
    const CEditLock edit(directory);
    EXPECT_EQ(CWorkDirectoryLock::holderOf(directory).kind, CWorkDirectoryLock::kNone);
}

// Recursive for the thread that holds it (a list command holds it around the device layer's
// own write); another thread waits until it is let go.
TEST(EditLock, ARecursiveHoldForItsThreadAndAWaitForTheOthers)
{
    devicetest::TempDir dir;
    const std::string directory = dir.path().string();
    std::atomic<bool> letGo{false};
    std::atomic<bool> heldAfterLetGo{false};
    std::thread other;
    {
        const CEditLock outer(directory);
        ASSERT_TRUE(outer.held());
        {
            const CEditLock inner(directory);
            EXPECT_TRUE(inner.held());
        }
        other = std::thread([&] {
            const CEditLock mine(directory);
            heldAfterLetGo = mine.held() && letGo.load();
        });
        // Still held by the outer one after the inner one went.
        int error = 0;
        EXPECT_TRUE(outer.record("held\n", error)) << error;
        letGo = true;
    }
    other.join();
    EXPECT_TRUE(heldAfterLetGo);
    EXPECT_EQ(devicetest::readFile(dir.file(CEditLock::kFileName)), "held\n");
}

}  // namespace
