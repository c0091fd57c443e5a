# Sourced by the demo and test commands: sets the machine up, configures and builds.
# Afterwards $kiv_root and $kiv_build name the project and the build folder, and the build's
# Wine environment is in place.
kiv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kiv_build=${KIV_BUILD_DIR:-$kiv_root/build}

"$kiv_root/tools/setup.sh"
cmake -S "$kiv_root" -B "$kiv_build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$kiv_root/cmake/mingw-i686.cmake" ${KIV_CMAKE_ARGS:-}
cmake --build "$kiv_build"

# shellcheck source=wine-env.sh
source "$kiv_root/tools/wine-env.sh" "$kiv_build"
