// Ways to replace a folder of existing files with new content, timed on the file system of the
// given directory: what a rerun of the tools does for every output. Each way writes COUNT files
// of SIZE bytes over COUNT existing ones; the files are written back (sync) before each timed
// pass, the ways take turns, and each figure is the median of the repetitions.
//
//   replace_ways DIRECTORY [COUNT [SIZE [REPETITIONS]]]      (defaults 1000 30000 7)
//
// The ways:
//   new names      temporary file, then rename to a name that does not exist (a first run)
//   rename         temporary file, then rename over the existing name
//   exchange       temporary file, renameat2(RENAME_EXCHANGE) with the existing name, then unlink
//                  the temporary name, which now holds the old content
//   tmpfile        O_TMPFILE, linkat to a temporary name, then rename over the existing name
//   tmpfile+exch.  O_TMPFILE, linkat to a temporary name, exchange, unlink
//   truncate       open the existing name with O_TRUNC and write (not atomic: shown for scale)
//   exch. no unlink  exchange, the old content left at the temporary name (removed untimed):
//                  what the replacement costs without freeing the old file
//   unlink+rename  remove the old file, then rename (not atomic: shown for scale)
//   tmpfile new    O_TMPFILE, linkat straight to a name that does not exist (a first run)
//   create new     open a name that does not exist with O_CREAT and write (not atomic: what the
//                  copy floor of bench/batch.sh does)
//   tmpfile+wb     as tmpfile, with the data's write-back started (sync_file_range) after the
//                  write: what the tools do for an existing output
//   tmpfile+wb, rename  the same, with only the renames timed (the step on the program's thread)
//   tmpfile, rename     tmpfile with only the renames timed
//   held, rename   tmpfile, the old file held open (O_PATH) over the rename, only the renames
//                  timed: the old file's blocks are freed at the later close, not in the rename
//   held, close    the same, only the closes of the held old files timed
//   held+wb, rename  held, with the new data's write-back started before, only the renames timed
//                  (what the tools do for an existing output, the renames on the program's thread)
//   tmpfile new, link  O_TMPFILE with its write-back started, only the links to new names timed:
//                  the step of a first run on the program's thread
//   held+wb, link+rename  held+wb with the links to the hidden names and the renames timed: the
//                  steps of a rerun on the program's thread, both in the folder's lock
//   held, 48 closers  held, the old files closed after the renames by 48 threads side by side,
//                  only the closes timed (what the tools' closer threads do; COUNT descriptors
//                  open at once)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> content;
std::string directory;

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string Name(const char* prefix, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s%04d", prefix, i);
  return directory + name;
}

void WriteAll(int fd, const std::string& what) {
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    Die(what);
  }
}

int MakeTemp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Die(path);
  return fd;
}

int Exchange(const std::string& a, const std::string& b) {
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

int OpenTmpFile() {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) Die("O_TMPFILE");
  return fd;
}

void LinkTmpFile(int fd, const std::string& path) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) Die(path);
}

// The time of the renames alone, where a way times only those.
double renames_ms = 0;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The old files that way 18 holds until every rename is done.
std::vector<int> held;
constexpr int kClosers = 48;

void TimedRename(const std::string& from, const std::string& to) {
  const auto start = std::chrono::steady_clock::now();
  if (::rename(from.c_str(), to.c_str()) != 0) Die(to);
  renames_ms +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void ReplaceOne(int way, int i) {
  const std::string target = Name("out", i);
  const std::string temp = Name("tmp", i);
  switch (way) {
    case 0: {  // new names
      const std::string fresh = Name("new", i);
      const int fd = MakeTemp(temp);
      WriteAll(fd, temp);
      if (::close(fd) != 0 || ::rename(temp.c_str(), fresh.c_str()) != 0) Die(fresh);
      break;
    }
    case 1: {  // rename
      const int fd = MakeTemp(temp);
      WriteAll(fd, temp);
      if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) Die(target);
      break;
    }
    case 2: {  // exchange
      const int fd = MakeTemp(temp);
      WriteAll(fd, temp);
      if (::close(fd) != 0 || Exchange(temp, target) != 0 || ::unlink(temp.c_str()) != 0) {
        Die(target);
      }
      break;
    }
    case 3: {  // tmpfile
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      LinkTmpFile(fd, temp);
      if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) Die(target);
      break;
    }
    case 4: {  // tmpfile + exchange
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      LinkTmpFile(fd, temp);
      if (::close(fd) != 0 || Exchange(temp, target) != 0 || ::unlink(temp.c_str()) != 0) {
        Die(target);
      }
      break;
    }
    case 6: {  // exchange, the old content kept at the temporary name (cleaned up untimed)
      const int fd = MakeTemp(temp);
      WriteAll(fd, temp);
      if (::close(fd) != 0 || Exchange(temp, target) != 0) Die(target);
      break;
    }
    case 7: {  // unlink the old file, then rename (not atomic)
      const int fd = MakeTemp(temp);
      WriteAll(fd, temp);
      if (::close(fd) != 0 || ::unlink(target.c_str()) != 0 ||
          ::rename(temp.c_str(), target.c_str()) != 0) {
        Die(target);
      }
      break;
    }
    case 8: {  // O_TMPFILE, linkat straight to a name that does not exist (a first run)
      const std::string fresh = Name("new", i);
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      LinkTmpFile(fd, fresh);
      if (::close(fd) != 0) Die(fresh);
      break;
    }
    case 9: {  // create a new name and write it in place (not atomic)
      const std::string fresh = Name("new", i);
      const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) Die(fresh);
      WriteAll(fd, fresh);
      if (::close(fd) != 0) Die(fresh);
      break;
    }
    case 10:    // tmpfile, the data's write-back started
    case 11:    // the same, the renames timed alone
    case 12: {  // tmpfile, the renames timed alone
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      if (way != 12 && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) Die(temp);
      LinkTmpFile(fd, temp);
      if (::close(fd) != 0) Die(temp);
      if (way == 10) {
        if (::rename(temp.c_str(), target.c_str()) != 0) Die(target);
      } else {
        TimedRename(temp, target);
      }
      break;
    }
    case 13:    // the old file held open over the rename, the renames timed
    case 14:    // the same, the closes timed
    case 15: {  // held, the write-back started, the renames timed
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      if (way == 15 && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) Die(temp);
      LinkTmpFile(fd, temp);
      if (::close(fd) != 0) Die(temp);
      const int old = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (old < 0) Die(target);
      if (way != 14) {
        TimedRename(temp, target);
        ::close(old);
      } else {
        if (::rename(temp.c_str(), target.c_str()) != 0) Die(target);
        const auto start = std::chrono::steady_clock::now();
        ::close(old);
        renames_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
      }
      break;
    }
    case 16: {  // tmpfile new, the links timed
      const std::string fresh = Name("new", i);
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) Die(temp);
      const auto start = std::chrono::steady_clock::now();
      LinkTmpFile(fd, fresh);
      renames_ms += MsSince(start);
      if (::close(fd) != 0) Die(fresh);
      break;
    }
    case 17:    // held+wb, the links and the renames timed
    case 18: {  // held, the closes on kClosers threads timed
      const int fd = OpenTmpFile();
      WriteAll(fd, temp);
      if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) Die(temp);
      const auto start = std::chrono::steady_clock::now();
      LinkTmpFile(fd, temp);
      if (way == 17) renames_ms += MsSince(start);
      if (::close(fd) != 0) Die(temp);
      const int old = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (old < 0) Die(target);
      if (way == 17) {
        TimedRename(temp, target);
        ::close(old);
      } else {
        if (::rename(temp.c_str(), target.c_str()) != 0) Die(target);
        held.push_back(old);
      }
      break;
    }
    case 5: {  // truncate
      const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) Die(target);
      WriteAll(fd, target);
      if (::close(fd) != 0) Die(target);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: replace_ways DIRECTORY [COUNT [SIZE [REPETITIONS]]]\n");
    return 2;
  }
  directory = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int size = argc > 3 ? std::atoi(argv[3]) : 30000;
  const int repetitions = argc > 4 ? std::atoi(argv[4]) : 7;
  content.resize(static_cast<size_t>(size));
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<unsigned char>(i * 131 + i / 7);

  static constexpr const char* kWays[] = {"new names",         "rename",
                                          "exchange",          "tmpfile",
                                          "tmpfile+exch.",     "truncate",
                                          "exch. no unlink",   "unlink+rename",
                                          "tmpfile new",       "create new",
                                          "tmpfile+wb",        "tmpfile+wb, rename",
                                          "tmpfile, rename",   "held, rename",
                                          "held, close",       "held+wb, rename",
                                          "tmpfile new, link", "held+wb, link+rename",
                                          "held, 48 closers"};
  constexpr int kWayCount = 19;
  std::vector<std::vector<double>> times(kWayCount);
  for (int i = 0; i < count; ++i) {
    const std::string path = Name("out", i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die(path);
    WriteAll(fd, path);
    ::close(fd);
  }
  for (int rep = 0; rep < repetitions; ++rep) {
    for (int k = 0; k < kWayCount; ++k) {
      const int way = (k + rep) % kWayCount;
      ::sync();
      renames_ms = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i)
        ReplaceOne(way, i);
      if (way == 18) {
        const auto closes = std::chrono::steady_clock::now();
        std::vector<std::thread> closers;
        for (int t = 0; t < kClosers; ++t) {
          closers.emplace_back([t] {
            for (size_t k = static_cast<size_t>(t); k < held.size(); k += kClosers)
              ::close(held[k]);
          });
        }
        for (std::thread& closer : closers)
          closer.join();
        held.clear();
        renames_ms = MsSince(closes);
      }
      const auto end = std::chrono::steady_clock::now();
      times[way].push_back(
          way >= 11 ? renames_ms : std::chrono::duration<double, std::milli>(end - start).count());
      if (way == 0 || way == 8 || way == 9 || way == 16) {
        for (int i = 0; i < count; ++i)
          ::unlink(Name("new", i).c_str());
      }
      if (way == 6) {
        for (int i = 0; i < count; ++i)
          ::unlink(Name("tmp", i).c_str());
      }
    }
  }
  for (int i = 0; i < count; ++i)
    ::unlink(Name("out", i).c_str());

  std::printf("Replacing %d files of %d bytes in %s, medians of %d\n", count, size, argv[1],
              repetitions);
  double base = 0;
  for (int way = 0; way < kWayCount; ++way) {
    std::vector<double>& t = times[way];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    if (way == 0) base = median;
    std::printf("%-19s %9.1f ms %6.2fx\n", kWays[way], median, median / base);
  }
  return 0;
}
