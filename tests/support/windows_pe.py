"""Reading what the Windows build ships from the build machine, without Wine: a PE image's headers
(its sections, its COFF symbol table, its checksum and the security directory that Authenticode
signing fills in) and a package file's parts (the launcher in front, the archive's entries, the
trailer), read here independently of the launcher's own reader.
"""

import io
import struct
import subprocess
import tarfile

MAGIC = b"FLASH_MIGRATION_PACKAGE\n"
TRAILER_SIZE = 7 * 21 + 5 + 65 + len(MAGIC)
DIGEST_AT = 7 * 21 + 5


class Pe:
    """The headers of a PE image held in `data`."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise ValueError("not a PE image: no MZ header")
        self.pe_at = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe_at:self.pe_at + 4] != b"PE\0\0":
            raise ValueError("not a PE image: no PE signature")
        coff = self.pe_at + 4
        (_, sections, _, self.symbol_table, self.symbols, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit PE image")
        self.checksum_at = optional + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_at)[0]
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.security_at = optional + 112 + 4 * 8
        self.certificates_at, self.certificates_size = struct.unpack_from(
            "<II", data, self.security_at)
        self.section_names = []
        # A name longer than eight letters is "/<offset>" into the string table, which follows
        # the symbol table (and stays, for those names, when the symbols are stripped).
        strings = self.symbol_table + 18 * self.symbols
        for i in range(sections):
            name = data[optional + optional_size + 40 * i:][:8].rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and self.symbol_table:
                at = strings + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode("latin-1")
            self.section_names.append(name)

    def debug_sections(self):
        """Sections that hold debug information: GCC's DWARF sections."""
        return [n for n in self.section_names if n.startswith(".debug")]


def stripped_faults(data):
    """Why the PE image in `data` is not stripped, or an empty list."""
    pe = Pe(data)
    faults = []
    if pe.symbols:
        faults.append(f"{pe.symbols} COFF symbols")
    if pe.debug_sections():
        faults.append("debug sections " + " ".join(pe.debug_sections()))
    return faults


class Package:
    """A package file's parts: the launcher, the payload, the facts and the trailer's fields. A
    signed package's certificate table (and the zeros before it) are set aside first."""

    def __init__(self, data):
        self.data = data
        end = len(data)
        pe = Pe(data)
        if pe.certificates_size:
            end = pe.certificates_at
            while data[end - 1] == 0:
                end -= 1
        self.end = end
        tail = data[end - TRAILER_SIZE:end]
        if not tail.endswith(MAGIC):
            raise ValueError("no package trailer")
        fields = tail[:DIGEST_AT].split(b" ")
        (self.archive_offset, self.archive_length, self.entry_count, self.facts_length,
         self.unpacked_size, self.tar_length, self.frame_length) = (int(f) for f in fields[:7])
        self.codec = fields[7].decode()
        self.launcher = data[:self.archive_offset]
        self.payload = data[self.archive_offset:self.archive_offset + self.archive_length]

    def tar(self):
        """The archive, decompressed with the zstd program where it is compressed."""
        if self.codec == "tar":
            return self.payload
        return subprocess.run(["zstd", "-d", "-c", "-q"], input=self.payload,
                              capture_output=True, check=True).stdout

    def files(self):
        """Each file in the archive: its name and its bytes, in the archive's order."""
        with tarfile.open(fileobj=io.BytesIO(self.tar()), mode="r:") as archive:
            return [(m.name, archive.extractfile(m).read()) for m in archive.getmembers()
                    if m.isfile()]
