#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh test    install what is missing, build, run every test (non-zero on any failure)
#   ./dev.sh demo    the desktop program against the built-in sterilizer simulator (--headless: the monitor alone);
#                    installs and builds only what the programs need
#   ./dev.sh screenshots  pictures of the desktop program's windows under Xvfb, into build/screenshots/
#   ./dev.sh bench   build in Release and run every benchmark
#   ./dev.sh fuzz    build the fuzz targets with clang and run each for a bounded time
#   ./dev.sh build   configure and build the Debug tree only
#   ./dev.sh package build the Debian package (Release) into build-package/ and check it with lintian
#   ./dev.sh wincheck  syntax-check the Windows-only sources with the MinGW cross compiler
#   ./dev.sh wintest   build the Win32 cores with MinGW and run their tests under Wine
#   ./dev.sh winbench  serial figures of the Win32 core under Wine (poll round trip, idle port)
#   ./dev.sh winapp  the whole program for Windows (MinGW-w64, build-win/): build, deploy into
#                    build-win/stage, the installer, every Windows test and the end-to-end runs under Wine
#   ./dev.sh lint    clang-format check and clang-tidy's naming checks (.clang-tidy) on the sources
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

# ORVIDANE_JOBS bounds the parallel jobs on a machine shared with others.
jobs="${ORVIDANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"

configure() {  # <build dir> <build type> [cmake args...]
  local dir="$1" type="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

configure_and_build() {  # <build dir> <build type> [cmake args...]
  configure "$@"
  cmake --build "$1" --parallel "$jobs"
}

# The whole tree: a build directory first made by the demo has no tests, benchmarks or debug
# information until asked.
everything=(-DORVIDANE_BUILD_TESTS=ON -DORVIDANE_BUILD_BENCH=ON -DORVIDANE_DEBUG_INFO=ON)

cmd="${1:-}"
shift || true
case "$cmd" in
  test)
    scripts/install-deps
    configure_and_build build Debug -DORVIDANE_WARNINGS_AS_ERRORS=ON "${everything[@]}"
    (cd build && ctest --output-on-failure --parallel "$jobs" "$@")
    ;;
  build)
    scripts/install-deps
    configure_and_build build Debug "${everything[@]}"
    ;;
  bench)
    scripts/install-deps
    configure_and_build build-release Release -DORVIDANE_BUILD_TESTS=OFF
    found=0
    for b in build-release/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      found=1
      echo "== $(basename "$b")"
      "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
    done
    [ "$found" = 1 ] || echo "no benchmarks built"
    echo "== ledger_memory"
    bench/ledger_memory.sh build-release
    echo "== desktop_figures"
    bench/desktop_figures.sh build-release
    ;;
  fuzz)
    scripts/install-deps
    seconds="${1:-60}"
    CXX=clang++ configure_and_build build-fuzz RelWithDebInfo -DORVIDANE_FUZZ=ON \
      -DORVIDANE_BUILD_TESTS=OFF -DORVIDANE_BUILD_BENCH=OFF
    found=0
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -f "$f" ] && [ -x "$f" ] || continue
      found=1
      name="$(basename "$f")"
      corpus="build-fuzz/corpus/$name"
      mkdir -p "$corpus"
      seeds=()
      [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
      echo "== $name for ${seconds}s"
      "$f" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seeds[@]}"
    done
    [ "$found" = 1 ] || echo "no fuzz targets built"
    ;;
  package)
    scripts/install-deps
    # Debian's hardening flags (fortified functions, immediate binding), as its own packages have them.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    configure_and_build build-package Release -DORVIDANE_BUILD_TESTS=OFF -DORVIDANE_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    rm -f build-package/orvidane_*.deb
    (cd build-package && cpack -G DEB) >/dev/null
    deb="$(ls build-package/orvidane_*.deb)"
    echo "== $deb ($(du -k "$deb" | cut -f1) KiB)"
    dpkg-deb --field "$deb" Package Version Installed-Size Depends
    echo "== lintian"
    lintian "$deb"
    echo "Install it with: sudo apt-get install ./$deb"
    ;;
  wincheck)
    # Not a Windows build: it catches typos and wrong Win32 calls in code that Linux never compiles.
    configure_and_build build Debug >/dev/null
    command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
      apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix
    qt=/usr/include/x86_64-linux-gnu/qt5
    status=0
    for f in $(git ls-files 'src/*_win.cpp'); do
      x86_64-w64-mingw32-g++-posix -std=c++17 -fsyntax-only -DUNICODE -D_UNICODE -Wno-attributes \
        -Isrc -Ibuild/src/generated -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" \
        -I"$qt/QtNetwork" -I"$qt/QtSerialPort" "$f" || status=1
    done
    [ "$status" = 0 ] && echo "wincheck: every Windows source compiles"
    exit "$status"
    ;;
  wintest)
    scripts/install-deps
    configure_and_build build Debug "${everything[@]}"
    (cd build && ctest --output-on-failure -L windows "$@")
    ;;
  winbench)
    scripts/install-deps
    configure_and_build build Debug "${everything[@]}"
    w=build/tests/win32
    build/tests/wine_host "$w/wine-prefix" "$w/win32_figures.exe" "$w/win32_launched.exe"
    ;;
  winapp)
    scripts/install-deps
    scripts/win-sdk >/dev/null
    started=$SECONDS
    cmake --preset mingw >/dev/null
    cmake --build build-win --parallel "$jobs"
    echo "== cross-built in $((SECONDS - started)) s"
    rm -rf build-win/stage
    cmake --install build-win --prefix build-win/stage >/dev/null
    makensis -V2 -DSTAGE="$PWD/build-win/stage" -DVERSION="$(head -n 1 resources/VERSION)" \
      -DOUTDIR="$PWD/build-win" packaging/windows/orvidane.nsi
    echo "== build-win/stage: $(find build-win/stage -name '*.dll' | wc -l) DLLs;" \
      "Orvidane_Setup.exe $(du -k build-win/Orvidane_Setup.exe | cut -f1) KiB"
    (cd build-win && ctest --output-on-failure --parallel "$jobs" -L windows-app "$@")
    # The simulator and the Linux monitor that the Windows programs are held against.
    configure build Debug
    cmake --build build --parallel "$jobs" --target orvidane-headless orvidane-mcu-sim orvidane
    tests/windows/e2e.sh build build-win
    ;;
  lint)
    configure_and_build build Debug "${everything[@]}" | tail -n 1
    status=0
    git ls-files 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp' 'tools/*.h' \
      'tools/*.cpp' | xargs clang-format --dry-run --Werror || status=1
    # The Windows sources are not in this build's compile database; wincheck and wintest cover them.
    sources=$(git ls-files 'src/*.cpp' 'tools/*.cpp' | grep -Ev '_win(32)?\.cpp$')
    # The checks and the naming rules are in .clang-tidy (headers included).
    echo "$sources" | xargs -P "$jobs" -n 4 clang-tidy -p build --quiet 2>/dev/null || status=1
    [ "$status" = 0 ] && echo "lint: formatted, names as the code base writes them, no reserved identifiers"
    exit "$status"
    ;;
  demo)
    # Only what the three programs need: a fresh build directory is made without the tests and
    # benchmarks, whose libraries the demo set leaves out, and without debug information; one that
    # has them keeps them.
    scripts/install-deps --demo
    options=()
    [ -f build/CMakeCache.txt ] ||
      options=(-DORVIDANE_BUILD_TESTS=OFF -DORVIDANE_BUILD_BENCH=OFF -DORVIDANE_DEBUG_INFO=OFF)
    configure build Debug "${options[@]}"
    cmake --build build --parallel "$jobs" --target orvidane orvidane-headless orvidane-mcu-sim
    exec tools/demo.sh "$@"
    ;;
  screenshots)
    scripts/install-deps
    configure_and_build build Debug "${everything[@]}"
    exec tools/screenshots.sh
    ;;
  *)
    sed -n '/^# /p;/^set /q' "$0"
    exit 2
    ;;
esac
