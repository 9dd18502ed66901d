#pragma once
// The attachment reader's operator texts in the three interface languages, shared by the
// preparation and the reader process.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik::ai::attachment_texts {

struct Tr {
    std::string_view pt;
    std::string_view en;
    std::string_view zh;
};

// 1 English, 2 Chinese, any other value Portuguese.
inline std::string pick(const Tr& t, uint8_t lang) {
    if (lang == 1) return std::string(t.en);
    if (lang == 2) return std::string(t.zh);
    return std::string(t.pt);
}

// The file reader's own refusals.
inline constexpr Tr kFileTooLarge{"O arquivo excede o limite local de 20 MB.",
                                  "The file exceeds the local 20 MB limit.",
                                  "文件超出本地 20 MB 限制。"};
inline constexpr Tr kReaderFailed{"O leitor do arquivo falhou de forma inesperada.",
                                  "The file reader failed unexpectedly.", "文件读取器意外失败。"};
inline constexpr Tr kReaderTimeLimit{"A leitura e o OCR do arquivo excederam 90 segundos.",
                                     "Reading and OCR exceeded 90 seconds.",
                                     "文件读取和 OCR 超过 90 秒。"};
inline constexpr Tr kReaderMemoryLimit{
    "A leitura do arquivo excedeu o limite local de memória e foi interrompida. O arquivo pode "
    "estar corrompido ou ser uma bomba de compressão.",
    "Reading the file exceeded the local memory limit and was stopped. The file may be "
    "corrupted or a compression bomb.",
    "读取文件超出本地内存限制，已中止。文件可能已损坏或是压缩炸弹。"};

}  // namespace tarnvik::ai::attachment_texts
