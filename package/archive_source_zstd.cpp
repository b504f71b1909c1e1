#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive_source.h"
#include "system_limits.h"
#include "worker_threads.h"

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

// The payload's frames, each of which must say how long its contents are, as `zstd` writes a file,
// and hold no more than the trailer's frame length; together they must hold the trailer's archive
// length. All of it is read from the frames' headers, before anything is decompressed.
std::vector<Frame> frames_of(std::string_view payload, const PackageTrailer& trailer) {
  if (trailer.frame_length == 0) {
    throw PackageError("damaged package: its trailer gives its compressed archive no frame length");
  }
  if (trailer.frame_length > LARGEST_FRAME) {
    throw PackageError("damaged package: its trailer gives frames of " +
                       std::to_string(trailer.frame_length) + " bytes, more than the " +
                       std::to_string(LARGEST_FRAME >> 20) +
                       " MiB a launcher decompresses at once");
  }
  std::vector<Frame> frames;
  std::uint64_t length = 0;
  if (payload.empty()) unreadable("it is empty");
  while (!payload.empty()) {
    const unsigned long long content = ZSTD_getFrameContentSize(payload.data(), payload.size());
    if (content == ZSTD_CONTENTSIZE_ERROR) unreadable("it is not a zstd frame");
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) unreadable("its frame does not say its length");
    if (content > trailer.frame_length) {
      unreadable("a frame says it holds " + std::to_string(content) + " bytes, more than the " +
                 std::to_string(trailer.frame_length) + " its trailer allows");
    }
    if (content > trailer.tar_length - length) {
      unreadable("its frames hold more than the " + std::to_string(trailer.tar_length) +
                 " bytes its trailer says");
    }
    const std::size_t size = ZSTD_findFrameCompressedSize(payload.data(), payload.size());
    if (ZSTD_isError(size)) unreadable("a frame is cut short");
    frames.push_back({payload.substr(0, size), length, content});
    length += content;
    payload.remove_prefix(size);
  }
  if (length != trailer.tar_length) {
    unreadable("its frames hold " + std::to_string(length) + " of the " +
               std::to_string(trailer.tar_length) + " bytes its trailer says");
  }
  return frames;
}

// A frame's contents, once a worker has decompressed it, in one of the source's buffers.
struct Contents {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// The archive as a row of zstd frames, which the packaging step cuts it into so that they can be
// decompressed at once on several cores: workers decompress frames ahead, a few at a time, while
// the reader takes them in order. Reads go forward only, as TarReader's do.
class ZstdSource : public ByteSource {
 public:
  ZstdSource(std::vector<Frame> frames, std::uint64_t frame_length)
      : frames_(std::move(frames)),
        done_(frames_.size()),
        contents_(frames_.size()),
        errors_(frames_.size()) {
    // The frames held at once: the reader's and those decompressed ahead of it, each in a buffer
    // as long as the longest frame, which goes from frame to frame.
    ahead_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, FRAMES_HELD_BYTES / frame_length));
    for (const Frame& f : frames_) {
      buffer_size_ = std::max(buffer_size_, static_cast<std::size_t>(f.length));
    }
  }
  ~ZstdSource() override { stop(); }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  void read_at(std::uint64_t offset, char* out, std::size_t size) override {
    if (offset < position_) throw std::logic_error("a compressed archive is read forward only");
    if (!started_) start_workers();
    position_ = offset;
    while (size > 0) {
      while (current_ < frames_.size() &&
             position_ >= frames_[current_].offset + frames_[current_].length) {
        release(current_++);
      }
      if (current_ == frames_.size()) unreadable("it ends early");
      const Contents& bytes = wait_for(current_);
      const std::uint64_t at = position_ - frames_[current_].offset;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size - at));
      std::memcpy(out, bytes.bytes.get() + at, n);
      out += n;
      size -= n;
      position_ += n;
    }
  }

 private:
  // Started by the first read, not before: whatever the launcher does before it unpacks (loading
  // each library the package leaves to the system, say) then finds none of the frames' room taken.
  void start_workers() {
    started_ = true;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({frames_.size(), cores, ahead_});
    for (std::size_t i = 0; i < wanted; ++i) {
      // Fewer than wanted is slower, not wrong: one worker does all the frames in turn.
      if (const int error = workers_.start([this] { work(); }); error != 0) {
        if (workers_.size() == 0) throw cannot_start_refusal("unpack the package", error);
        break;
      }
    }
  }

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
      Contents contents = take_buffer();
      std::string error;
      try {
        if (context == nullptr) throw std::bad_alloc();
        // Left as it comes: the frame overwrites every byte, so zeroing it first would only cost.
        if (!contents.bytes) contents.bytes.reset(new char[buffer_size_]);
        contents.size = static_cast<std::size_t>(frames_[i].length);
        const std::size_t n =
            ZSTD_decompressDCtx(context, contents.bytes.get(), contents.size,
                                frames_[i].compressed.data(), frames_[i].compressed.size());
        if (ZSTD_isError(n)) {
          error = ZSTD_getErrorName(n);
        } else if (n != contents.size) {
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

  const Contents& wait_for(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bool(done_[i]); });
    // No room for a frame is this system's lack, not damage.
    if (errors_[i] == kOutOfMemory) throw std::bad_alloc();
    if (!errors_[i].empty()) unreadable(errors_[i]);
    return contents_[i];
  }

  // A buffer a frame the reader is done with has left, or none: the worker makes one. There are
  // never more than `ahead_` of them, as no more frames hold one at once.
  Contents take_buffer() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    Contents buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  void release(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      if (contents_[i].bytes) spare_.push_back(std::move(contents_[i]));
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
    workers_.join();
  }

  const std::vector<Frame> frames_;
  std::size_t ahead_ = 1;        // how many frames may hold their contents at once
  std::size_t buffer_size_ = 0;  // the longest frame's length
  bool started_ = false;         // whether the workers were started, touched by the reader alone
  std::uint64_t position_ = 0;   // where the reader is, touched by the reader alone
  std::size_t current_ = 0;      // the frame the reader is in, touched by the reader alone
  std::mutex mutex_;             // guards what follows
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next frame a worker takes
  std::size_t taken_ = 0;  // frames the reader is done with
  std::vector<char> done_;
  std::vector<Contents> contents_;
  std::vector<Contents> spare_;  // buffers no frame holds now
  std::vector<std::string> errors_;
  bool stopping_ = false;
  WorkerThreads workers_;
};

}  // namespace

Archive open_archive(const PackageTrailer& trailer, std::shared_ptr<const std::string> payload) {
  if (trailer.codec == PayloadCodec::kTar) {
    if (trailer.tar_length != payload->size()) {
      throw PackageError("damaged package: its archive is not as long as its trailer says");
    }
    auto source = std::make_unique<MemorySource>(*payload);
    const std::uint64_t length = payload->size();
    return {std::move(payload), std::move(source), length};
  }
  std::vector<Frame> frames = frames_of(*payload, trailer);
  return {std::move(payload), std::make_unique<ZstdSource>(std::move(frames), trailer.frame_length),
          trailer.tar_length};
}

}  // namespace flash_migration
