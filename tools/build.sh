# Sourced by the demo and test commands: sets the machine up, configures and builds.
# Afterwards $kiv_root and $kiv_build name the project and the build folder, and the build's
# Wine environment is in place.
kiv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kiv_build=${KIV_BUILD_DIR:-$kiv_root/build}

"$kiv_root/tools/setup.sh"
# shellcheck disable=SC2086
"$kiv_root/tools/configure.sh" "$kiv_build" ${KIV_CMAKE_ARGS:-}
cmake --build "$kiv_build"

# shellcheck source=wine-env.sh
source "$kiv_root/tools/wine-env.sh" "$kiv_build"
