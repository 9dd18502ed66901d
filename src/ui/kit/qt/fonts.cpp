/*
 * Registers a font's bytes with Qt for the whole application and returns its family names.
 */
#include "ui/kit/qt/fonts.hpp"

#include <QByteArray>
#include <QFontDatabase>
#include <QStringList>

namespace tarnvik::ui::kit {

Result<std::vector<std::string>> load_font(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return Err("fonte vazia");
    // This constructor copies the bytes, so the caller's buffer need not outlive the call.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    int id = QFontDatabase::addApplicationFontFromData(data);
    // Qt reports failure as -1.
    if (id < 0) return Err("fonte inválida");
    std::vector<std::string> families;
    for (const auto& f : QFontDatabase::applicationFontFamilies(id))
        families.push_back(f.toStdString());
    return families;
}

}  // namespace tarnvik::ui::kit
