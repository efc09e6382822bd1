// tests/memory/lock_test.cpp: the pool's lock between processes: a stopped or killed process
// stalls no other, and the shared build's named lock (its name, its protection, objects that
// cannot be made or trusted, a holder that dies).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

std::string lock_name(const char* base) {
  char name[128];
  EXPECT_TRUE(platform::named_lock_name(base, name, sizeof name));
  return name;
}

TEST(NamedLock, IsNamedPerUserAndWordSize) {
  std::string want =
      "/KavroMemoryMutex." + std::to_string(geteuid()) + "." + std::to_string(sizeof(void*) * 8);
  EXPECT_EQ(lock_name("KavroMemoryMutex"), want);
  char tiny[8];
  EXPECT_FALSE(platform::named_lock_name("KavroMemoryMutex", tiny, sizeof tiny));
}

TEST_F(MemoryTest, PoolLockIsTheProcesssOwnUnlessBuiltShared) {
  Deallocate(Allocate(1));
  EXPECT_EQ(state().lockCreated.load(), 1u);
  platform::NamedLock* lock = state().lock.load();
  if constexpr (!kSharedPoolLock) {
    EXPECT_EQ(lock, nullptr);  // no shared object is opened at all
    return;
  }
  ASSERT_NE(lock, nullptr);
  // An object that another build left under the name is not trusted (the cases in a /dev/shm of
  // the test's own below pin both ways); one that is trusted is the user's alone.
  if (!platform::named_lock_is_shared(lock)) return;
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm" + lock_name("KavroMemoryMutex")).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedLock, FallsBackToAProcessLocalLock) {
  // A name the system refuses, and an object that others could open: both give a local lock.
  std::string base = "KvrLockTest." + std::to_string(getpid());
  std::string path = "/dev/shm" + lock_name(base.c_str());
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0644);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(platform::named_lock_object_size())), 0);
  close(fd);
  static platform::NamedLock* opened[2];  // locks live until the process ends
  int i = 0;
  for (const char* b : {"no/such/dir", base.c_str()}) {
    platform::NamedLock* lock = opened[i++] = platform::named_lock_open(b);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(platform::named_lock_is_shared(lock)) << b;
    for (int round = 0; round < 2; ++round) {
      platform::LockHeld held = platform::named_lock_acquire(lock);
      EXPECT_EQ(held, platform::LockHeld::kLocal) << b;
      platform::named_lock_release(lock, held);
    }
  }
  unlink(path.c_str());
}

// Forks a child that runs body and then reports through a pipe; returns its id once it has.
template <typename Body>
pid_t start_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  char byte = 0;
  bool reported = read(fds[0], &byte, 1) == 1;
  close(fds[0]);
  return reported ? pid : -1;
}

void kill_child(pid_t pid) {
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Waits for a child to exit, for at most the given time; kills it after that. Its exit status,
// or -1 when it had to be killed or did not exit normally.
int finish_child(pid_t pid, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void allocate_for_ever(int report) {
  char byte = 1;
  if (write(report, &byte, 1) != 1) _exit(1);
  void* held[16] = {};
  for (uint32_t i = 0;; ++i) {
    Deallocate(held[i % 16]);
    held[i % 16] = Allocate(1 + (i * 2654435761u) % 5000);
  }
}

// A child's pooled work, ending with the pool checked: 0 when all went well.
int pooled_work(int pairs) {
  void* held[8] = {};
  for (int i = 0; i < pairs; ++i) {
    Deallocate(held[i % 8]);
    held[i % 8] = Allocate(1 + (static_cast<uint32_t>(i) * 40503u) % 3000);
    if (held[i % 8] == nullptr) return 2;
  }
  for (void* p : held) Deallocate(p);
  return check_pool(false).ok ? 0 : 3;
}

// A process stopped (a signal, a debugger) while it allocates in a tight loop, holding its lock
// or not, must not hold up the pooled allocations of another.
TEST_F(MemoryTest, StoppedProcessDoesNotStallAnother) {
  if constexpr (kSharedPoolLock) {
    GTEST_SKIP() << "this build serialises the pools of every process of the user on one lock";
  }
  Deallocate(Allocate(1));
  for (int round = 0; round < 3; ++round) {
    pid_t busy = start_child(allocate_for_ever);
    ASSERT_GT(busy, 0);
    usleep(1000 * (round + 1));
    ASSERT_EQ(kill(busy, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(busy, &status, WUNTRACED), busy);
    ASSERT_TRUE(WIFSTOPPED(status));
    pid_t other = fork();
    if (other == 0) _exit(pooled_work(200000));
    ASSERT_GT(other, 0);
    EXPECT_EQ(finish_child(other, std::chrono::seconds(120)), 0) << "round " << round;
    kill_child(busy);
  }
}

TEST_F(MemoryTest, LockOfAKilledHolderIsTakenOver) {
  if constexpr (!kSharedPoolLock) GTEST_SKIP() << "the pool lock is this process's own";
  Deallocate(Allocate(1));  // this process has its lock
  pid_t pid = start_child([](int report) {
    platform::named_lock_acquire(state().lock.load());
    char byte = 1;
    if (write(report, &byte, 1) != 1) _exit(1);
    for (;;) pause();  // dies holding the lock
  });
  kill_child(pid);
  void* p = Allocate(10);  // would wait for ever if the dead holder were not taken over
  ASSERT_NE(p, nullptr);
  Deallocate(p);
  EXPECT_TRUE(pool_sound(true));
}

TEST_F(MemoryTest, ChildKilledWhileAllocatingLeavesTheLockUsable) {
  for (int round = 0; round < 3; ++round) {
    pid_t pid = start_child(allocate_for_ever);
    usleep(2000 * (round + 1));  // let it run into the loop; any moment will do
    kill_child(pid);
    void* p = Allocate(100);
    ASSERT_NE(p, nullptr);
    Deallocate(p);
  }
  EXPECT_TRUE(pool_sound(true));
}

// ---- The named lock in a /dev/shm of the test's own. ----

// Gives the calling process (a child of the test) a mount namespace of its own with a fresh
// tmpfs of size bytes on /dev/shm; false where the system does not allow it.
bool private_shm(std::size_t size) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Without the privilege, a user namespace of our own may still grant it.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      int fd = open(file, O_WRONLY);
      if (fd < 0) return false;
      bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string options = "size=" + std::to_string(size) + ",mode=1777";
  return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Writes until the file system refuses.
void fill_up(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  close(fd);
}

void plant(const std::string& path, std::size_t size, int mode, bool random_bytes) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
  fchmod(fd, mode);
  if (random_bytes) {
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char c = static_cast<unsigned char>(i * 131 + 17);
      if (write(fd, &c, 1) != 1) break;
    }
  } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror("ftruncate");
  }
  close(fd);
}

enum class Planted {
  kNothing,
  kFull,
  kEmpty,
  kZeros,
  kZerosOnFullDisk,
  kForeign,
  kTooLong,
  kOthersMayRead,
  kSymlink
};
struct ObjectCase {
  const char* name;
  Planted planted;
  bool shared;  // whether the lock may be the shared one afterwards
};
const ObjectCase kObjectCases[] = {
    {"fresh", Planted::kNothing, true},
    {"dev_shm_full", Planted::kFull, false},
    {"half_made_empty", Planted::kEmpty, false},
    {"zero_filled", Planted::kZeros, false},
    {"zero_filled_on_a_full_disk", Planted::kZerosOnFullDisk, false},
    {"foreign_bytes", Planted::kForeign, false},
    {"too_long", Planted::kTooLong, false},
    {"readable_by_others", Planted::kOthersMayRead, false},
    {"symlink", Planted::kSymlink, false},
};

// What the child found, as an exit code: 0 all as expected.
int object_case(const ObjectCase& c) {
  const std::string name = lock_name("KavroMemoryMutex");
  const std::string path = "/dev/shm" + name;
  const std::size_t size = platform::named_lock_object_size();
  switch (c.planted) {
    case Planted::kNothing:
      break;
    case Planted::kFull:
      fill_up("/dev/shm/filler");
      break;
    case Planted::kEmpty:
      plant(path, 0, 0600, false);
      break;
    case Planted::kZeros:
      plant(path, size, 0600, false);
      break;
    case Planted::kZerosOnFullDisk:
      plant(path, size, 0600, false);
      fill_up("/dev/shm/filler");
      break;
    case Planted::kForeign:
      plant(path, size, 0600, true);
      break;
    case Planted::kTooLong:
      plant(path, size + 1, 0600, false);
      break;
    case Planted::kOthersMayRead:
      plant(path, size, 0644, false);
      break;
    case Planted::kSymlink:
      plant("/dev/shm/target", size, 0600, false);
      if (symlink("/dev/shm/target", path.c_str()) != 0) return 10;
      break;
  }
  auto start = std::chrono::steady_clock::now();
  platform::NamedLock* lock = platform::named_lock_open("KavroMemoryMutex");
  platform::NamedLock* again = platform::named_lock_open("KavroMemoryMutex");  // joins it
  for (platform::NamedLock* l : {lock, again}) {
    platform::named_lock_release(l, platform::named_lock_acquire(l));
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (platform::named_lock_is_shared(lock) != c.shared) return 11;
  if (platform::named_lock_is_shared(again) != c.shared) return 12;
  // Prompt: no waiting for a maker that will never finish (which took 100 ms and more).
  if (took > std::chrono::milliseconds(80)) return 13;
  struct stat st;
  if (c.planted == Planted::kNothing) {
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600 ||
        st.st_size != static_cast<off_t>(size)) {
      return 14;
    }
  }
  if (c.planted == Planted::kFull && lstat(path.c_str(), &st) == 0) return 15;  // nothing left
  // Nothing but the lock (and what the case planted) is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    std::string f = e.path().filename().string();
    if (f != name.substr(1) && f != "filler" && f != "target") return 16;
  }
  if constexpr (kSharedPoolLock) {
    // The pool makes its lock afresh here, as a new process would, and goes on.
    state().lock.store(nullptr);
    state().lockCreated.store(0);
    auto pool_start = std::chrono::steady_clock::now();
    if (pooled_work(1000) != 0) return 17;
    if (std::chrono::steady_clock::now() - pool_start > std::chrono::seconds(2)) return 18;
    if (platform::named_lock_is_shared(state().lock.load()) != c.shared) return 19;
  }
  return 0;
}

class LockObject : public MemoryTest, public ::testing::WithParamInterface<ObjectCase> {};

TEST_P(LockObject, IsTrustedOnlyWhenWholeAndOurs) {
  Deallocate(Allocate(1));  // the child inherits a pool in use
  pid_t pid = fork();
  if (pid == 0) {
    if (!private_shm(64 * 1024)) _exit(77);
    _exit(object_case(GetParam()));
  }
  ASSERT_GT(pid, 0);
  int code = finish_child(pid, std::chrono::seconds(60));
  if (code == 77) GTEST_SKIP() << "no mount namespace with a private /dev/shm here";
  EXPECT_EQ(code, 0) << "-1: killed by a signal or stalled; 11-19: see object_case";
}
INSTANTIATE_TEST_SUITE_P(Memory, LockObject, ::testing::ValuesIn(kObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvr::memory::test
