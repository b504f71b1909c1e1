#include "unpack.h"

#include <string_view>

namespace flash_migration {

std::string join_components(const std::vector<std::string>& components, std::size_t count,
                            char separator) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += separator;
    path += components[i];
  }
  return path;
}

std::optional<PackageTrailer> read_trailer(ByteSource& file, std::uint64_t file_size) {
  if (file_size < PACKAGE_TRAILER_SIZE) return std::nullopt;
  char tail[PACKAGE_TRAILER_SIZE];
  file.read_at(file_size - PACKAGE_TRAILER_SIZE, tail, sizeof tail);
  return decode_trailer(std::string_view(tail, sizeof tail), file_size);
}

void write_entries(ByteSource& archive, const PackageTrailer& trailer, EntryWriter& writer,
                   const std::function<bool()>& cancelled) {
  TarReader reader(archive, trailer.archive_length);
  std::uint64_t count = 0;
  while (std::optional<TarEntry> entry = reader.next()) {
    if (cancelled && cancelled()) throw UnpackCancelled();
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
  if (!is_program || components.size() != 2 || components[0] != RUNTIME_FOLDER) return;
  programs_ += 1;
  unpacked.program = programs_ == 1 ? relative : std::string();
}

UnpackedPackage unpack_or_remove(std::string dir,
                                 const std::function<void(UnpackedPackage&)>& fill) {
  UnpackedPackage unpacked;
  unpacked.dir = std::move(dir);
  try {
    fill(unpacked);
  } catch (...) {
    remove_unpacked(unpacked);
    throw;
  }
  return unpacked;
}

}  // namespace flash_migration
