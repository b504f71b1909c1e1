#include <signal.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive_source.h"

namespace flash_migration {
namespace {

[[noreturn]] void unreadable(const std::string& why) {
  throw PackageError("damaged package: its compressed archive cannot be read: " + why);
}

const char* const kOutOfMemory = "out of memory";

struct Frame {
  std::string_view compressed;
  std::uint64_t offset = 0;  // of its contents in the archive
  std::uint64_t length = 0;  // of its contents
};

// The payload's frames, each of which must say how long its contents are, as `zstd` writes a file.
std::vector<Frame> frames_of(std::string_view payload, std::uint64_t& length) {
  std::vector<Frame> frames;
  length = 0;
  if (payload.empty()) unreadable("it is empty");
  while (!payload.empty()) {
    const unsigned long long content = ZSTD_getFrameContentSize(payload.data(), payload.size());
    if (content == ZSTD_CONTENTSIZE_ERROR) unreadable("it is not a zstd frame");
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) unreadable("its frame does not say its length");
    const std::size_t size = ZSTD_findFrameCompressedSize(payload.data(), payload.size());
    if (ZSTD_isError(size)) unreadable("a frame is cut short");
    if (content > (std::uint64_t{1} << 32)) unreadable("a frame claims more than 4 GiB");
    frames.push_back({payload.substr(0, size), length, content});
    length += content;
    payload.remove_prefix(size);
  }
  return frames;
}

// The archive as a row of zstd frames, which the packaging step cuts it into so that they can be
// decompressed at once on several cores: workers decompress frames ahead, a few at a time, while
// the reader takes them in order. Reads go forward only, as TarReader's do.
class ZstdSource : public ByteSource {
 public:
  explicit ZstdSource(std::vector<Frame> frames)
      : frames_(std::move(frames)),
        done_(frames_.size()),
        contents_(frames_.size()),
        errors_(frames_.size()) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({frames_.size(), cores, 8});
    // Bounds the memory: a frame is 4 MiB of archive.
    ahead_ = workers + 2;
    // The workers take no signal: the launcher's handlers run on its own thread.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      stop();
      throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~ZstdSource() override { stop(); }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  void read_at(std::uint64_t offset, char* out, std::size_t size) override {
    if (offset < position_) throw std::logic_error("a compressed archive is read forward only");
    position_ = offset;
    while (size > 0) {
      while (current_ < frames_.size() &&
             position_ >= frames_[current_].offset + frames_[current_].length) {
        release(current_++);
      }
      if (current_ == frames_.size()) unreadable("it ends early");
      const std::string& bytes = wait_for(current_);
      const std::uint64_t at = position_ - frames_[current_].offset;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - at));
      std::memcpy(out, bytes.data() + at, n);
      out += n;
      size -= n;
      position_ += n;
    }
  }

 private:
  void work() {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return stopping_ || (next_ < frames_.size() && next_ < taken_ + ahead_); });
        if (stopping_ || next_ >= frames_.size()) break;
        i = next_++;
      }
      std::string contents;
      std::string error;
      try {
        contents.resize(static_cast<std::size_t>(frames_[i].length));
        if (context == nullptr) throw std::bad_alloc();
        const std::size_t n =
            ZSTD_decompressDCtx(context, contents.data(), contents.size(),
                                frames_[i].compressed.data(), frames_[i].compressed.size());
        if (ZSTD_isError(n)) {
          error = ZSTD_getErrorName(n);
        } else if (n != contents.size()) {
          error = "a frame is shorter than it says";
        }
      } catch (const std::bad_alloc&) {
        error = kOutOfMemory;
      }
      {
        std::lock_guard lock(mutex_);
        contents_[i] = std::move(contents);
        errors_[i] = std::move(error);
        done_[i] = true;
      }
      changed_.notify_all();
    }
    ZSTD_freeDCtx(context);
  }

  const std::string& wait_for(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bool(done_[i]); });
    // No room for a frame is this system's lack, not damage.
    if (errors_[i] == kOutOfMemory) throw std::bad_alloc();
    if (!errors_[i].empty()) unreadable(errors_[i]);
    return contents_[i];
  }

  void release(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      std::string().swap(contents_[i]);
      taken_ = i + 1;
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  const std::vector<Frame> frames_;
  std::size_t ahead_ = 1;       // how many frames past the reader's the workers may be
  std::uint64_t position_ = 0;  // where the reader is, touched by the reader alone
  std::size_t current_ = 0;     // the frame the reader is in, touched by the reader alone
  std::mutex mutex_;            // guards what follows
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next frame a worker takes
  std::size_t taken_ = 0;  // frames the reader is done with
  std::vector<char> done_;
  std::vector<std::string> contents_;
  std::vector<std::string> errors_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

Archive open_archive(PayloadCodec codec, std::shared_ptr<const std::string> payload) {
  if (codec == PayloadCodec::kTar) {
    auto source = std::make_unique<MemorySource>(*payload);
    const std::uint64_t length = payload->size();
    return {std::move(payload), std::move(source), length};
  }
  std::uint64_t length = 0;
  std::vector<Frame> frames = frames_of(*payload, length);
  return {std::move(payload), std::make_unique<ZstdSource>(std::move(frames)), length};
}

}  // namespace flash_migration
