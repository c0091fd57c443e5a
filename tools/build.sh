# Sourced by the demo and test commands: sets the machine up, configures and builds. Afterwards
# $kiv_root and $kiv_build name the project and the build folder, and the build's Wine environment
# is in place. A command that needs less sets kiv_setup_args (options of tools/setup.sh) and
# kiv_targets (the targets it builds; all of them unless it names some) before sourcing this.
kiv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kiv_build=${KIV_BUILD_DIR:-$kiv_root/build}

# shellcheck disable=SC2086
"$kiv_root/tools/setup.sh" ${kiv_setup_args:-}
# shellcheck disable=SC2086
"$kiv_root/tools/configure.sh" "$kiv_build" ${KIV_CMAKE_ARGS:-}
# shellcheck disable=SC2086
cmake --build "$kiv_build" --target ${kiv_targets:-all}

# shellcheck source=wine-env.sh
source "$kiv_root/tools/wine-env.sh" "$kiv_build"
