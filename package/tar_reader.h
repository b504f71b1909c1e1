// A strict reader of the one tar dialect that packages carry: what the packaging step writes with
// `cmake -E tar --format=paxr`, that is POSIX ustar headers for regular files and folders, and pax
// extended headers only where ustar cannot say a name (a long or non-ASCII path) or a number. Any
// other kind of entry (hard or symbolic links, devices, FIFOs, sparse files, GNU extensions, global
// pax headers) and any pax record outside a short list of standard ones is refused, not skipped:
// the packaging step never writes them, so meeting one means the archive is not ours.
//
// The reader never touches the file system; it reads the archive through a ByteSource, so the same
// code serves every platform's unpacker, the tests and the fuzzer.
//
// Thread-safety: a reader and its source belong to one thread.
#ifndef FLASH_MIGRATION_PACKAGE_TAR_READER_H_
#define FLASH_MIGRATION_PACKAGE_TAR_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration {

// Random access to the archive's bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` with the `size` bytes at `offset` from the archive's start. Throws PackageError
  // when they cannot be read.
  virtual void read_at(std::uint64_t offset, char* out, std::size_t size) = 0;
};

// An archive held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  void read_at(std::uint64_t offset, char* out, std::size_t size) override;

 private:
  std::string_view bytes_;
};

struct TarEntry {
  enum class Kind { kFile, kFolder };
  std::string name;                     // as the archive gives it, for messages
  std::vector<std::string> components;  // checked: no "..", not absolute (see entry_components)
  Kind kind = Kind::kFile;
  bool executable = false;  // any execute bit in the archived mode
  std::uint64_t size = 0;   // a file's length; 0 for a folder
};

class TarReader {
 public:
  // Reads the `length` bytes of `source` as one archive.
  TarReader(ByteSource& source, std::uint64_t length);

  // The next file or folder, or nullopt after the end-of-archive marker (and the zero padding
  // after it, which is checked). Skips whatever data of the previous entry was not read. Throws
  // PackageError for a damaged archive or a refused entry.
  std::optional<TarEntry> next();

  // Hands the current file's data to `sink` in pieces of at most `chunk` bytes, in order.
  using Sink = std::function<void(const char* data, std::size_t size)>;
  void read_data(const Sink& sink, std::size_t chunk = 1 << 20);

 private:
  struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
    std::optional<std::string> unknown_key;  // the first record the reader does not know
  };

  // Reads one 512-byte header block at offset_.
  void read_block(char* block);
  // The records of an extended header, which say more about the entry that follows it.
  void read_pax_records(std::uint64_t size, PaxRecords& pax);

  ByteSource& source_;
  std::uint64_t length_;
  std::uint64_t offset_ = 0;       // where reading goes on
  std::uint64_t next_header_ = 0;  // where the header after the current entry starts
  std::uint64_t data_at_ = 0;      // where the current entry's unread data starts
  std::uint64_t data_left_ = 0;    // unread data of the current entry
  bool ended_ = false;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_TAR_READER_H_
