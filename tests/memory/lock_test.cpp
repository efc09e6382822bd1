// tests/memory/lock_test.cpp: the pool's named lock: its name and protection, its fallback, and
// a holder that dies (killed while holding it, or while allocating in a tight loop).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

TEST_F(MemoryTest, PoolLockIsSharedAndPrivateToTheUser) {
  Deallocate(Allocate(1));
  platform::NamedLock* lock = state().lock.load();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(platform::named_lock_is_shared(lock));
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

TEST_F(MemoryTest, LockOfAKilledHolderIsTakenOver) {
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
    pid_t pid = start_child([](int report) {
      char byte = 1;
      if (write(report, &byte, 1) != 1) _exit(1);
      void* held[16] = {};
      for (uint32_t i = 0;; ++i) {
        Deallocate(held[i % 16]);
        held[i % 16] = Allocate(1 + (i * 2654435761u) % 5000);
      }
    });
    usleep(2000 * (round + 1));  // let it run into the loop; any moment will do
    kill_child(pid);
    void* p = Allocate(100);
    ASSERT_NE(p, nullptr);
    Deallocate(p);
  }
  EXPECT_TRUE(pool_sound(true));
}

}  // namespace
}  // namespace kvr::memory::test
