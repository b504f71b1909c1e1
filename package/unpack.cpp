#include "unpack.h"

#include <algorithm>
#include <string_view>

#include "archive_source.h"
#include "authenticode_layout.h"
#include "digest.h"

namespace flash_migration {

// `count` may not exceed the number of components. With {"a", "b", "c"}, a count of 2 and '/', the
// result is "a/b"; a count of 0 gives an empty path.
std::string join_components(const std::vector<std::string>& components, std::size_t count,
                            char separator) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += separator;
    path += components[i];
  }
  return path;
}

std::optional<PackageContents> read_contents(ByteSource& file, std::uint64_t file_size) {
  // A signed Windows package ends before its certificate table.
  const std::optional<AuthenticodeLayout> layout = authenticode_layout(file, file_size);
  const std::uint64_t end = package_end(file, file_size, layout);
  if (end < PACKAGE_TRAILER_SIZE) return std::nullopt;
  char tail[PACKAGE_TRAILER_SIZE];
  file.read_at(end - PACKAGE_TRAILER_SIZE, tail, sizeof tail);
  const std::optional<PackageTrailer> trailer =
      decode_trailer(std::string_view(tail, sizeof tail), end);
  if (!trailer) return std::nullopt;

  PackageContents contents;
  contents.trailer = *trailer;
  Sha256 hash;
  // The launcher in front is covered too, though a launcher damaged badly enough never gets here;
  // but for what signing it rewrites.
  hash_leaving_out_signing(file, trailer->archive_offset, layout, hash);
  auto payload =
      std::make_shared<std::string>(static_cast<std::size_t>(trailer->archive_length), '\0');
  file.read_at(trailer->archive_offset, payload->data(), payload->size());
  hash.update(*payload);
  std::string facts(static_cast<std::size_t>(trailer->facts_length), '\0');
  file.read_at(trailer->archive_offset + trailer->archive_length, facts.data(), facts.size());
  hash.update(facts);
  hash.update(std::string_view(tail, PACKAGE_DIGEST_AT));
  if (hash.finish() != trailer->digest) {
    throw PackageError("damaged package: it does not match the digest it carries");
  }
  // Only now: what a damaged payload's frames claim to hold could be anything, and nothing of it
  // is decompressed or allocated before the digest says the payload is the one the build wrote.
  contents.archive = std::make_shared<Archive>(open_archive(*trailer, payload));
  contents.facts = decode_facts(facts);
  return contents;
}

void write_entries(const PackageContents& contents, EntryWriter& writer,
                   const std::function<bool()>& cancelled) {
  const PackageTrailer& trailer = contents.trailer;
  TarReader reader(*contents.archive->source, contents.archive->length);
  std::uint64_t count = 0;
  while (std::optional<TarEntry> entry = reader.next()) {
    if (cancelled && cancelled()) throw UnpackCancelled();
    // Counted before the entry is written: with a trailer count of 3, the fourth entry throws
    // without reaching the writer.
    if (++count > trailer.entry_count) {
      throw PackageError("damaged package: its archive holds more entries than its trailer says");
    }
    if (entry->kind == TarEntry::Kind::kFile) {
      writer.file(reader, *entry);
    } else {
      writer.folder(*entry);
    }
  }
  // An archive cut at an entry boundary reads as a shorter, whole archive; the count catches it.
  if (count != trailer.entry_count) {
    throw PackageError("damaged package: its archive holds fewer entries than its trailer says");
  }
}

void ProgramChoice::offer(const std::vector<std::string>& components, const std::string& relative,
                          bool is_program, UnpackedPackage& unpacked) {
  // Exactly two components means directly inside the folder; a program deeper down is not
  // considered.
  if (!is_program || components.size() != 2 || components[0] != RUNTIME_FOLDER) return;
  programs_ += 1;
  // The first program sets the path and the second clears it. Because the count goes on, a third
  // cannot set it again, so one ProgramChoice must serve the whole archive.
  unpacked.program = programs_ == 1 ? relative : std::string();
}

std::optional<UnpackedPackage> unpack_package(const std::string& package_path,
                                              const std::string& parent,
                                              const std::function<bool()>& cancelled) {
  const std::optional<PackageContents> contents = read_package(package_path);
  if (!contents) return std::nullopt;
  return unpack_contents(*contents, parent, cancelled);
}

UnpackedPackage unpack_or_remove(UnpackedPackage unpacked,
                                 const std::function<void(UnpackedPackage&)>& fill) {
  try {
    fill(unpacked);
  } catch (...) {
    remove_unpacked(unpacked);
    throw;
  }
  return unpacked;
}

}  // namespace flash_migration
