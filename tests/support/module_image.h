// Kernel module images for tests: minimal ELF files with a module information section.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace fake {

// A minimal ELF module image: a section holding `before`, then the module information section with
// `modinfo` (NUL-separated entries), then the section names and the section table.
inline std::string elfImage(const std::string& modinfo,
                            const std::string& before = std::string("\0name=x\0", 8),
                            const char* infoName = ".modinfo") {
    const std::string names = std::string("\0.text\0", 7) + infoName + '\0' + ".shstrtab" + '\0';
    const std::size_t textName = 1, infoNameAt = 7, namesName = infoNameAt + std::strlen(infoName) + 1;
    std::string body = before + modinfo + names;
    const std::size_t textAt = sizeof(Elf64_Ehdr), infoAt = textAt + before.size(),
                      namesAt = infoAt + modinfo.size(), tableAt = namesAt + names.size();
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_REL;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = tableAt;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 4;
    header.e_shstrndx = 3;
    const auto section = [](std::size_t name, std::size_t at, std::size_t size, std::uint32_t type) {
        Elf64_Shdr entry{};
        entry.sh_name = static_cast<std::uint32_t>(name);
        entry.sh_type = type;
        entry.sh_offset = at;
        entry.sh_size = size;
        return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
    };
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body +
           section(0, 0, 0, SHT_NULL) + section(textName, textAt, before.size(), SHT_PROGBITS) +
           section(infoNameAt, infoAt, modinfo.size(), SHT_PROGBITS) +
           section(namesName, namesAt, names.size(), SHT_STRTAB);
}

// The module image of the module called name.
inline std::string moduleImage(const std::string& name) {
    using namespace std::string_literals;
    return elfImage("license=GPL\0name="s + name + "\0vermagic=6.1\0"s);
}

}  // namespace fake
