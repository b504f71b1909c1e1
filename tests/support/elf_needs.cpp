// Read with <elf.h>'s records: no ELF library is among ours, and readelf prints for people.
#include "elf_needs.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

namespace flash_migration::testing {
namespace {

// Keeps the whole file in memory with a copy of its section headers, so each later lookup is an
// offset into bytes_. Nothing changes bytes_ after construction, which keeps the references that
// at() hands out valid for as long as the image lives.
class ElfImage {
 public:
  explicit ElfImage(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& h = at<Elf64_Ehdr>(0);
    // Checked before any other header field is used, because the Elf64 records are laid over the
    // bytes as they stand, with no conversion of width or byte order.
    if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_ident[EI_DATA] != ELFDATA2LSB) {
      fail("not a 64-bit little-endian ELF file");
    }
    if (h.e_shentsize != sizeof(Elf64_Shdr)) fail("unexpected section header size");
    for (std::size_t i = 0; i < h.e_shnum; ++i) {
      sections_.push_back(at<Elf64_Shdr>(h.e_shoff + i * sizeof(Elf64_Shdr)));
    }
  }

  template <typename T>
  const T& at(std::uint64_t offset) const {
    // The offset is tested first so that the unsigned subtraction cannot wrap. In a 100-byte file
    // a 64-byte record fits at offset 36, but at 40 only 60 bytes are left and it fails.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) fail("table past its end");
    return *reinterpret_cast<const T*>(bytes_.data() + offset);
  }

  std::string text(const Elf64_Shdr& strings, std::uint64_t offset) const {
    if (offset >= strings.sh_size) fail("name past its string table");
    const std::uint64_t start = strings.sh_offset + offset;
    if (start >= bytes_.size()) fail("string table past the end");
    const char* s = bytes_.data() + start;
    // Bounded by the end of the file, so a name without its closing zero byte cannot run past the
    // buffer.
    return std::string(s, strnlen(s, bytes_.size() - start));
  }

  // Gives the first section of that type. Having none is no error: the caller leaves the matching
  // part of its result empty.
  std::optional<Elf64_Shdr> section_of_type(std::uint32_t type) const {
    for (const Elf64_Shdr& s : sections_) {
      if (s.sh_type == type) return s;
    }
    return std::nullopt;
  }

  // For the dynamic, version-need and symbol sections, sh_link is the index of the string table
  // that their name offsets count from.
  const Elf64_Shdr& linked(const Elf64_Shdr& s) const {
    if (s.sh_link >= sections_.size()) fail("section link out of range");
    return sections_[s.sh_link];
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(path_ + ": " + why);
  }

 private:
  std::string path_;
  std::string bytes_;
  std::vector<Elf64_Shdr> sections_;
};

// The numbers of a version such as "2.3.4"; nullopt for a name that is not one ("PRIVATE").
std::optional<std::vector<unsigned long>> version_numbers(std::string_view text) {
  std::vector<unsigned long> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // For "2.17" the first pass takes "2" and the second "17", where dot is npos and substr cuts
    // the huge length to what remains. An empty part, as in "2." or "2..5", makes the whole text
    // no version.
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    numbers.push_back(std::stoul(std::string(part)));
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

}  // namespace

bool is_elf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file shorter than the magic, or one that cannot be opened, fails the read and counts as not
  // ELF.
  char magic[SELFMAG] = {};
  return in.read(magic, SELFMAG) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

ElfNeeds read_elf_needs(const std::string& path) {
  const ElfImage elf(path);
  ElfNeeds needs;

  if (auto dynamic = elf.section_of_type(SHT_DYNAMIC)) {
    const Elf64_Shdr& strings = elf.linked(*dynamic);
    for (std::uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic->sh_size;
         off += sizeof(Elf64_Dyn)) {
      const auto& d = elf.at<Elf64_Dyn>(dynamic->sh_offset + off);
      // DT_NULL ends the table, even when the section has room for more entries after it.
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) needs.libraries.push_back(elf.text(strings, d.d_un.d_val));
    }
  }

  // Version index (as the symbols' version table gives it) -> its place in needs.versions.
  std::map<std::uint16_t, std::size_t> by_index;
  if (auto verneed = elf.section_of_type(SHT_GNU_verneed)) {
    const Elf64_Shdr& strings = elf.linked(*verneed);
    std::uint64_t file_at = verneed->sh_offset;
    for (std::uint32_t i = 0; i < verneed->sh_info; ++i) {
      const auto& file = elf.at<Elf64_Verneed>(file_at);
      const std::string library = elf.text(strings, file.vn_file);
      // The offsets in these records count from the record that holds them, not from the section:
      // vn_aux and vn_next from the library's record, vna_next from the version's. A next of 0
      // ends its chain.
      std::uint64_t aux_at = file_at + file.vn_aux;
      for (std::uint16_t j = 0; j < file.vn_cnt; ++j) {
        const auto& aux = elf.at<Elf64_Vernaux>(aux_at);
        // Taken before the push, so the size is the place the new entry is about to get.
        by_index[aux.vna_other] = needs.versions.size();
        needs.versions.push_back({library, elf.text(strings, aux.vna_name), {}});
        if (aux.vna_next == 0) break;
        aux_at += aux.vna_next;
      }
      if (file.vn_next == 0) break;
      file_at += file.vn_next;
    }
  }

  auto symbols = elf.section_of_type(SHT_DYNSYM);
  auto versym = elf.section_of_type(SHT_GNU_versym);
  if (symbols && versym) {
    const Elf64_Shdr& strings = elf.linked(*symbols);
    const std::uint64_t count = symbols->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto& sym = elf.at<Elf64_Sym>(symbols->sh_offset + i * sizeof(Elf64_Sym));
      if (sym.st_shndx != SHN_UNDEF) continue;
      // The version table runs parallel to the symbol table, one half-word per symbol. Its top bit
      // is the hidden flag and is masked off to leave the index. Symbols with no needed version
      // have an index that by_index lacks, and are passed over.
      const std::uint16_t index =
          elf.at<Elf64_Half>(versym->sh_offset + i * sizeof(Elf64_Half)) & 0x7fff;
      auto need = by_index.find(index);
      if (need != by_index.end()) {
        needs.versions[need->second].symbols.push_back(elf.text(strings, sym.st_name));
      }
    }
  }
  return needs;
}

std::vector<std::string> versions_above(const ElfNeeds& needs,
                                        const std::vector<VersionFloor>& floors) {
  std::vector<std::string> above;
  for (const VersionNeed& need : needs.versions) {
    const std::size_t cut = need.version.rfind('_');
    // A version name without an underscore has no family to match, so no floor applies to it.
    if (cut == std::string::npos) continue;
    const std::string family = need.version.substr(0, cut);
    for (const VersionFloor& floor : floors) {
      if (floor.family != family) continue;
      const auto wanted = version_numbers(std::string_view(need.version).substr(cut + 1));
      const auto highest = version_numbers(floor.highest);
      // Noticed only once a needed version of this family turns up; a malformed floor for an
      // absent family goes unreported.
      if (!highest) throw std::invalid_argument("floor " + floor.highest + " is not a version");
      // Vectors compare number by number, not as text: {2, 2, 5} is below {2, 17} because 2 < 17,
      // while {2, 17, 1} is above it. A name with no numbers, such as GLIBC_PRIVATE, falls through
      // and is reported.
      if (wanted && *wanted <= *highest) continue;
      std::string line = need.library + " " + need.version + " (";
      for (std::size_t i = 0; i < need.symbols.size(); ++i) {
        line += (i ? ", " : "") + need.symbols[i];
      }
      above.push_back(line + ")");
    }
  }
  return above;
}

}  // namespace flash_migration::testing
