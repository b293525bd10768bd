/*
 * Finds the folder in icon-theme layout that holds the 22-pixel tray image, so that hosts drawing
 * theme icons by name can find it; build_tray passes in the executable's folder.
 */
#include "shell/tray_icon_theme.h"

#include <filesystem>
#include <system_error>

#include "build_config.h"

namespace halvoren::shell {

std::string tray_icon_theme_folder(const std::optional<std::string>& program_folder) {
    if (!program_folder || program_folder->empty()) {
        return {};
    }
    namespace fs = std::filesystem;
    const fs::path own(*program_folder);
    const std::string file = std::string("hicolor/22x22/status/") + tray_icon_name + ".png";
    for (const fs::path& candidate :
         {own / "icons", own / std::string(build_config::icon_folder_from_program)}) {
        std::error_code error;
        if (fs::is_regular_file(candidate / file, error)) {
            // Hosts are handed a plain absolute folder, without ".." steps.
            const fs::path folder = fs::weakly_canonical(candidate, error);
            // When canonicalizing fails, the lexically normalized candidate is returned instead.
            return error ? candidate.lexically_normal().string() : folder.string();
        }
    }
    return {};
}

}  // namespace halvoren::shell
