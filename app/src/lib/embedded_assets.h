// The front-end's four files, compressed when the program was built.
#pragma once

#include "platform/webshell/assets.h"

namespace halvoren::lib {

// Generated from the front-end's build output by app/tools/asset_packer.
const platform::webshell::AssetTable& embedded_assets();

}  // namespace halvoren::lib
