// Kernel module images for tests: minimal ELF files with a module information section.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fake {

struct ElfSection {
    std::string name;
    std::string contents;
    std::uint64_t flags = 0;
};

// A minimal relocatable ELF file with the sections given (after the null section) and the section names.
inline std::string elfFile(const std::vector<ElfSection>& sections) {
    std::string names(1, '\0');
    std::vector<std::size_t> nameAt;
    for (const ElfSection& s : sections) {
        nameAt.push_back(names.size());
        names += s.name + '\0';
    }
    const std::size_t namesName = names.size();
    names += std::string(".shstrtab") + '\0';

    std::string body;
    std::vector<std::size_t> at;
    for (const ElfSection& s : sections) {
        at.push_back(sizeof(Elf64_Ehdr) + body.size());
        body += s.contents;
    }
    const std::size_t namesAt = sizeof(Elf64_Ehdr) + body.size();
    body += names;

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_REL;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = sizeof(Elf64_Ehdr) + body.size();
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = static_cast<Elf64_Half>(sections.size() + 2);
    header.e_shstrndx = static_cast<Elf64_Half>(sections.size() + 1);
    const auto entry = [](std::size_t name, std::size_t offset, std::size_t size, std::uint32_t type,
                          std::uint64_t flags) {
        Elf64_Shdr e{};
        e.sh_name = static_cast<std::uint32_t>(name);
        e.sh_type = type;
        e.sh_flags = flags;
        e.sh_offset = offset;
        e.sh_size = size;
        return std::string(reinterpret_cast<const char*>(&e), sizeof e);
    };
    std::string table = entry(0, 0, 0, SHT_NULL, 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        table += entry(nameAt[i], at[i], sections[i].contents.size(), SHT_PROGBITS, sections[i].flags);
    }
    table += entry(namesName, namesAt, names.size(), SHT_STRTAB, 0);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body + table;
}

// A module image: a section holding `before`, then the module information section (loaded with the module,
// as the kernel expects) with `modinfo` (NUL-separated entries).
inline std::string elfImage(const std::string& modinfo,
                            const std::string& before = std::string("\0name=x\0", 8),
                            const char* infoName = ".modinfo") {
    return elfFile({{".text", before, SHF_ALLOC | SHF_EXECINSTR}, {infoName, modinfo, SHF_ALLOC}});
}

// The module image of the module called name.
inline std::string moduleImage(const std::string& name) {
    using namespace std::string_literals;
    return elfImage("license=GPL\0name="s + name + "\0vermagic=6.1\0"s);
}

}  // namespace fake
