#!/usr/bin/env bash
# The install as a user meets it. Steps (run by CTest, which sets the variables below):
#   man              the manual of zqdata renders without warnings and names every option,
#                    command, format and flag that zqdata --help and zqdata formats name,
#                    and the version that zqdata --version prints
#   staging          cmake --install into a staging prefix; check its files
#   hosts_cmake      build examples/hosts as a separate CMake project against it, and a
#                    project linking zq_data::automation; run them
#   hosts_pkgconfig  the same with the Makefile of examples/hosts and pkg-config
#   package          cpack -G DEB; unpack the package with dpkg -x; check its files and fields
#   subdirectory     configure a project that adds the source tree with add_subdirectory and
#                    links every target name, as a README user would
# ZQ_SOURCE, ZQ_BUILD: the source and build trees; ZQ_WORK: scratch folder of these tests;
# ZQ_LIBDIR: the library folder under the prefix; ZQ_VERSION: the project's; CXX; ZQ_BUILD_TYPE.
set -euo pipefail
step=$1
stage=$ZQ_WORK/stage

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every file and link under prefix root $1 outside include/, as paths relative to it, sorted.
# Build-type names in the CMake export files are folded to *.
installed_files() {
    (cd "$1" && find . \( -type f -o -type l \) ! -path './include/*' | sed 's|^\./||' |
        sed 's|/zq_dataTargets-[a-z]*\.cmake$|/zq_dataTargets-*.cmake|' | LC_ALL=C sort)
}

expected_files() {
    local l=$ZQ_LIBDIR
    LC_ALL=C sort <<EOF
bin/zqdata
$l/cmake/zq_data/zq_dataConfig.cmake
$l/cmake/zq_data/zq_dataConfigVersion.cmake
$l/cmake/zq_data/zq_dataTargets-*.cmake
$l/cmake/zq_data/zq_dataTargets.cmake
$l/libzq_data_automation.a
$l/libzq_data_core.a
$l/libzq_platform.so
$l/libzq_platform.so.1
$l/libzq_platform.so.1.0
$l/pkgconfig/zq_data.pc
$l/pkgconfig/zq_data_automation.pc
$l/zq_data/zq_data.so
share/man/man1/zqdata.1.gz
share/zq_data/ZqData.rgs
share/zq_data/zq_data.rgs
EOF
}

# Checks the tree under prefix root $1: exactly the expected files outside include/, and
# every public header of the source tree under include/zq_data/.
check_tree() {
    local root=$1
    diff -u <(expected_files) <(installed_files "$root") || fail "unexpected file list under $root"
    local dir h
    for dir in base value codecs platform automation; do
        for h in "$ZQ_SOURCE/$dir"/*.h; do
            [ -f "$root/include/zq_data/$dir/${h##*/}" ] || fail "header $dir/${h##*/} missing"
        done
    done
    [ -f "$root/include/zq_data/server/zq_data_ids.h" ] || fail "the host header is missing"
    [ "$(ls "$root/include/zq_data/server")" = zq_data_ids.h ] ||
        fail "server headers other than the host header installed"
    [ -L "$root/$ZQ_LIBDIR/libzq_platform.so" ] || fail "libzq_platform.so is not a link"
}

# Runs the hosts built in folder $1 and checks what they print.
run_hosts() {
    local out
    out=$("$1/value_host") || fail "value_host failed: $out"
    echo "$out"
    grep -qxF 'JSON: {"name":"abc","port":8080,"tags":["red","blue"]}' <<<"$out" ||
        fail "value_host: unexpected JSON"
    grep -qxF 'XML: decoded back equal' <<<"$out" || fail "value_host: XML round trip"
    out=$("$1/script_host") || fail "script_host failed: $out"
    echo "$out"
    grep -qxF 'obj.Encode bytes: {"name":"abc","port":8080}' <<<"$out" ||
        fail "script_host: unexpected encoding"
    grep -qxF 'DllCanUnloadNow = S_OK' <<<"$out" || fail "script_host: module still locked"
}

run_automation_host() {
    local out
    out=$("$1") || fail "automation host failed: $out"
    echo "$out"
    grep -qF '{"name":"abc"}' <<<"$out" || fail "automation host: unexpected output"
}

case $step in
man)
    zqdata=$ZQ_BUILD/zqdata
    page=$ZQ_BUILD/man/zqdata.1
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about the manual: $warnings"
    # As a reader sees it, on lines long enough that nothing is broken.
    text=$(groff -man -Tascii -P-cbou -rLL=400n "$page")
    help=$("$zqdata" --help)
    words() { grep -oE -- "$1" | LC_ALL=C sort -u; }
    diff -u <(words '--[a-z][a-z-]*' <<<"$help") <(words '--[a-z][a-z-]*' <<<"$text") ||
        fail "the manual and zqdata --help name different options"
    for cmd in $(grep -oE 'zqdata [a-z]+' <<<"$help" | LC_ALL=C sort -u | cut -d' ' -f2); do
        grep -qF "zqdata $cmd" <<<"$text" || fail "the manual lacks the command $cmd"
    done
    # The first word of each line in the Formats and Flags tables of zqdata formats.
    names=$("$zqdata" formats | awk '/^Formats/ { t = 1; next } /^Flags/ { t = 1; next }
        /^Error/ { t = 0 } t && NF { print $1 }')
    [ -n "$names" ] || fail "zqdata formats lists no names"
    for name in $names; do
        grep -qP -- "(?<![\\w-])\Q$name\E(?![\\w-])" <<<"$text" || fail "the manual lacks $name"
    done
    version=$("$zqdata" --version)
    [ "$version" = "zqdata $ZQ_VERSION" ] || fail "zqdata --version prints $version"
    grep -qF "zq_data $ZQ_VERSION" <<<"$text" || fail "the manual is not of version $ZQ_VERSION"
    ;;
staging)
    rm -rf "$stage"
    cmake --install "$ZQ_BUILD" --prefix "$stage" >/dev/null
    check_tree "$stage"
    grep -qxF "prefix=$stage" "$stage/$ZQ_LIBDIR/pkgconfig/zq_data.pc" ||
        fail "zq_data.pc does not name the staging prefix"
    # A prefix given relative to the current folder is named in full.
    rm -rf "$ZQ_WORK/relative"
    (cd "$ZQ_WORK" && cmake --install "$ZQ_BUILD" --prefix relative >/dev/null)
    grep -qxF "prefix=$ZQ_WORK/relative" "$ZQ_WORK/relative/$ZQ_LIBDIR/pkgconfig/zq_data.pc" ||
        fail "zq_data.pc names a relative prefix"
    [ "$("$stage/bin/zqdata" --version)" = "zqdata $ZQ_VERSION" ] || fail "installed zqdata"
    # Nothing installed may point back into the trees it was built from (the staging
    # prefix itself lies in the build tree).
    while IFS= read -r line; do
        line=${line//"$stage"/}
        case $line in *"$ZQ_SOURCE"* | *"$ZQ_BUILD"*) fail "names a build path: $line" ;; esac
    done < <(grep -rIF -e "$ZQ_SOURCE" -e "$ZQ_BUILD" "$stage" || true)
    ;;
hosts_cmake)
    work=$ZQ_WORK/hosts-cmake
    rm -rf "$work"
    cmake -S "$ZQ_SOURCE/examples/hosts" -B "$work" -DCMAKE_PREFIX_PATH="$stage" \
        -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE="${ZQ_BUILD_TYPE:-Release}" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build "$work" -j2 >/dev/null
    run_hosts "$work"
    # zq_data::automation: the native host of CZqData in tools/.
    mkdir -p "$work/automation"
    cat >"$work/automation/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.16)
project(automation_host LANGUAGES CXX)
find_package(zq_data 1.0 REQUIRED COMPONENTS automation)
add_executable(automation_host "$ZQ_SOURCE/tools/automation_quick_start.cpp")
target_link_libraries(automation_host PRIVATE zq_data::automation)
END
    cmake -S "$work/automation" -B "$work/automation/build" -DCMAKE_PREFIX_PATH="$stage" \
        -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
    cmake --build "$work/automation/build" >/dev/null
    run_automation_host "$work/automation/build/automation_host"
    ;;
hosts_pkgconfig)
    work=$ZQ_WORK/hosts-make
    rm -rf "$work"
    mkdir -p "$work"
    cp "$ZQ_SOURCE"/examples/hosts/Makefile "$ZQ_SOURCE"/examples/hosts/*.cpp "$work"/
    PKG_CONFIG_PATH=$stage/$ZQ_LIBDIR/pkgconfig make -C "$work" CXX="$CXX" \
        CXXFLAGS="-O1 -Wall -Wextra -Werror" >/dev/null
    run_hosts "$work"
    # zq_data_automation.pc: the native host of CZqData in tools/.
    export PKG_CONFIG_PATH=$stage/$ZQ_LIBDIR/pkgconfig
    "$CXX" -std=c++17 $(pkg-config --cflags zq_data_automation) \
        "$ZQ_SOURCE/tools/automation_quick_start.cpp" -o "$work/automation_host" \
        -Wl,-rpath,"$(pkg-config --variable=libdir zq_data)" $(pkg-config --libs zq_data_automation)
    run_automation_host "$work/automation_host"
    ;;
package)
    work=$ZQ_WORK/package
    rm -rf "$work"
    cpack -G DEB --config "$ZQ_BUILD/CPackConfig.cmake" -B "$work" >/dev/null
    debs=("$work"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $work"
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = zq-data ] || fail "package name"
    dpkg-deb -f "$deb" Depends | grep -qw libexpat1 || fail "no dependency on libexpat1"
    dpkg -x "$deb" "$work/root"
    check_tree "$work/root/usr"
    grep -qxF "prefix=/usr" "$work/root/usr/$ZQ_LIBDIR/pkgconfig/zq_data.pc" ||
        fail "zq_data.pc of the package does not name /usr"
    # The programs find the package's libraries wherever it is unpacked.
    [ "$("$work/root/usr/bin/zqdata" --version)" = "zqdata $ZQ_VERSION" ] ||
        fail "zqdata of the package"
    ;;
subdirectory)
    work=$ZQ_WORK/subdirectory
    rm -rf "$work"
    mkdir -p "$work/src"
    cat >"$work/src/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C CXX)
add_subdirectory("$ZQ_SOURCE" zq_data)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE zq_data::core zq_data::automation zq_data::platform)
target_compile_definitions(consumer PRIVATE MODULE="\$<TARGET_FILE:zq_data::module>")
END
    echo 'int main() { return 0; }' >"$work/src/main.cpp"
    cmake -S "$work/src" -B "$work/build" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "configure of the consumer"; }
    # The consumer installs and tests its own things, not ours.
    ! grep -q zq_dataTargets "$work/build/zq_data/cmake_install.cmake" ||
        fail "install rules generated in a subdirectory build"
    [ ! -e "$work/build/zq_data/tests" ] || fail "our tests configured in a subdirectory build"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
echo "install $step: ok"
