#!/usr/bin/env bash
# Builds the Windows x86_64 (MinGW-w64, posix threads) dependency sysroot from
# Debian 12 source packages: Qt 6 base (with Qt Network on Schannel, the Windows TLS that
# trusts the Windows certificate store), OpenSSL, SQLCipher, libsodium, protobuf-c's
# runtime and snappy (the remote-write push), GoogleTest.
#
# Prints the sysroot path on the last stdout line; progress goes to stderr.
# Everything lands in one prefix:
#   bin/       all DLLs (Qt, libcrypto, libsqlcipher, libsodium, MinGW runtime)
#   lib/       import libs, static gtest/gmock, cmake/ configs, pkgconfig/*.pc
#   include/   headers (sqlite3.h under include/sqlcipher/)
#   plugins/   Qt plugins (platforms/qwindows.dll, platforms/qoffscreen.dll,
#              tls/qschannelbackend.dll)
# so a project build uses CMAKE_PREFIX_PATH=<sysroot> and
# PKG_CONFIG_LIBDIR=<sysroot>/lib/pkgconfig.
#
# Cache: ${FDLINK_WIN_CACHE:-~/.cache/fdlink/win64}/<key>/, the key covering the
# source package versions, the MinGW compiler, the host Qt tools and this script.
# FDLINK_WIN_SYSROOT=/path uses that folder instead (built into when it lacks the stamp).
# With --check it builds and installs nothing: it prints the path and exits 0 when the
# sysroot is complete, and exits 1 otherwise.
set -euo pipefail
check_only=0
[ "${1-}" = "--check" ] && check_only=1

start=$SECONDS
log() { printf '[sysroot %4ds] %s\n' "$((SECONDS - start))" "$*" >&2; }
die() { log "error: $*"; exit 1; }

host=x86_64-w64-mingw32
cc=/usr/bin/$host-gcc-posix
cxx=/usr/bin/$host-g++-posix
wine64=/usr/lib/wine/wine64
sources=(qt6-base openssl sqlcipher libsodium protobuf-c snappy googletest)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- host packages and deb-src -------------------------------------------------

ensure_packages() {
    local wanted=(
        gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
        wine wine64 autoconf automake libtool dpkg-dev make perl tcl xz-utils
        qt6-base-dev cmake ninja-build pkg-config
    )
    local missing=() p
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2
}

# apt-get source needs deb-src entries; mirror the binary ones into our own file.
ensure_deb_src() {
    apt-cache showsrc --only-source qt6-base 2>/dev/null | grep -q '^Version:' && return 0
    local list=/etc/apt/sources.list.d/fdlink-deb-src.sources
    log "adding deb-src entries ($list)"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        list=/etc/apt/sources.list.d/fdlink-deb-src.list
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo tee "$list" >/dev/null
    else
        die "no Debian apt sources found to derive deb-src entries from"
    fi
    $sudo apt-get update -qq >&2
    apt-cache showsrc --only-source qt6-base 2>/dev/null | grep -q '^Version:' \
        || die "source packages still unknown after adding $list"
}

# All versions apt knows for a source package, newest first (dpkg's ordering).
# The mirror may already lack the files of the newest one, so fetch falls back.
source_versions() {
    local vs=() i j t
    mapfile -t vs < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    [ ${#vs[@]} -gt 0 ] || die "apt knows no source package $1"
    for ((i = 0; i < ${#vs[@]}; i++)); do
        for ((j = i + 1; j < ${#vs[@]}; j++)); do
            if dpkg --compare-versions "${vs[j]}" gt "${vs[i]}"; then
                t=${vs[i]} vs[i]=${vs[j]} vs[j]=$t
            fi
        done
    done
    echo "${vs[*]}"
}

# --- locate the sysroot --------------------------------------------------------

stamp_name=.fdlink-sysroot-complete
if [ -n "${FDLINK_WIN_SYSROOT:-}" ]; then
    prefix=$(realpath -m "$FDLINK_WIN_SYSROOT")
    if [ -f "$prefix/$stamp_name" ]; then
        echo "$prefix"
        exit 0
    fi
fi

if [ $check_only = 0 ]; then
    ensure_packages
    ensure_deb_src
fi

declare -A version
key_text=""
for s in "${sources[@]}"; do
    version[$s]=$(source_versions "$s")
    key_text+="$s=${version[$s]}"$'\n'
done
key_text+=$(dpkg-query -W -f='${Package}=${Version}\n' \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev qt6-base-dev)
key_text+=$'\n'"script=$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)

if [ -z "${FDLINK_WIN_SYSROOT:-}" ]; then
    prefix=${FDLINK_WIN_CACHE:-$HOME/.cache/fdlink/win64}/$key
fi
if [ $check_only = 1 ]; then
    [ -f "$prefix/$stamp_name" ] || exit 1
    echo "$prefix"
    exit 0
fi
mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9 # another run building the same entry: wait for it
if [ -f "$prefix/$stamp_name" ]; then
    echo "$prefix"
    exit 0
fi

log "building into $prefix"
work=$prefix/work
mkdir -p "$work/logs" "$work/done" "$work/bin"

# Lets every configure script and Makefile pick the posix-thread compilers by name.
ln -sf "$cc" "$work/bin/$host-gcc"
ln -sf "$cxx" "$work/bin/$host-g++"
export PATH=$work/bin:$PATH

# One compile job per GiB of available memory, at most 24 and at most nproc.
mem_gib=$(awk '/^MemAvailable:/ {print int($2 / 1048576)}' /proc/meminfo)
jobs=$(nproc)
[ "$jobs" -le "$mem_gib" ] || jobs=$mem_gib
[ "$jobs" -le 24 ] || jobs=24
[ "$jobs" -ge 1 ] || jobs=1
log "$jobs parallel jobs"

# Toolchain files: the Qt build sees only the MinGW runtime (so it never picks
# up the libraries built beside it); later builds also see the sysroot.
write_toolchain() {
    cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER /usr/bin/$host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $2)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}
write_toolchain "$work/toolchain-qt.cmake" ""
write_toolchain "$work/toolchain.cmake" "$prefix"

# Runs one stage in the background-safe way (errexit stays active inside),
# logs to work/logs/<name>.log and skips stages an interrupted run finished.
stage() {
    local name=$1 t0=$SECONDS
    shift
    if [ -f "$work/done/$name" ]; then
        log "$name: already done"
        return 0
    fi
    log "$name: started"
    ("$@") >"$work/logs/$name.log" 2>&1 &
    if ! wait $!; then
        log "$name: FAILED after $((SECONDS - t0))s; end of $work/logs/$name.log:"
        tail -n 40 "$work/logs/$name.log" >&2
        return 1
    fi
    touch "$work/done/$name"
    log "$name: done in $((SECONDS - t0))s"
}

# Fetches and unpacks a source package (Debian patches applied) into
# work/src/<pkg>/tree, taking the newest version the mirror still serves.
fetch() {
    local pkg=$1 dir=$work/src/$1 v tree
    for v in ${version[$pkg]}; do
        rm -rf "$dir"
        mkdir -p "$dir"
        cd "$dir"
        if apt-get source -q --only-source "$pkg=$v"; then
            tree=$(find . -mindepth 1 -maxdepth 1 -type d)
            [ "$(echo "$tree" | wc -l)" -eq 1 ] || { echo "unexpected layout: $tree"; return 1; }
            mv "$tree" tree
            echo "$v" >"$work/src/$pkg.version"
            return 0
        fi
        echo "$pkg $v cannot be downloaded, trying an older version"
    done
    return 1
}

fetch_and() {
    local build=$1 pkg=$2
    fetch "$pkg"
    echo "built from $pkg $(cat "$work/src/$pkg.version")"
    "$build"
    rm -rf "$work/src/$pkg"
}

# --- builds --------------------------------------------------------------------

build_qt() {
    local build=$work/build/qt
    rm -rf "$build"
    cmake -G Ninja -S "$work/src/qt6-base/tree" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain-qt.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_network=ON -DFEATURE_schannel=ON -DFEATURE_openssl=OFF \
        -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_testlib=ON -DFEATURE_tabletevent=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_system_zlib=OFF
    # direct2d stays on: without it the windows platform plugin fails to link.
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build"
    rm -rf "$build"
}

build_openssl() {
    cd "$work/src/openssl/tree"
    ./Configure mingw64 --cross-compile-prefix=$host- shared no-tests \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
    make -j"$jobs" build_sw
    make install_sw
}

build_sodium() {
    cd "$work/src/libsodium/tree"
    autoreconf -fi
    ./configure --host=$host --prefix="$prefix" --disable-static
    make -j"$jobs"
    make install
}

build_sqlcipher() {
    cd "$work/src/sqlcipher/tree"
    # Same feature set as Debian's Linux build, so both platforms behave alike.
    # config_TARGET_EXEEXT=.exe is how this configure learns the target is
    # Windows (os_win.c instead of os_unix.c).
    config_TARGET_EXEEXT=.exe ./configure --host=$host --prefix="$prefix" \
        --with-crypto-lib=openssl --enable-tempstore=yes --enable-threadsafe \
        --disable-tcl --disable-readline --disable-editline --disable-static \
        CFLAGS="-O2 -fno-strict-aliasing -DSQLITE_HAS_CODEC -DSQLITE_SECURE_DELETE \
-DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_RTREE=1 \
-DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 \
-DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -I$prefix/include" \
        LDFLAGS="-L$prefix/lib" LIBS="-lcrypto"
    # Build-machine helpers (lemon, mkkeywordhash) run here, so they get no .exe.
    make -j"$jobs" BEXE=
    make install BEXE=
    # The upstream sqlcipher.pc.in leaves its version unsubstituted.
    sed -i "s/@SQLCIPHER_VERSION@/$(sed 's/-[^-]*$//' "$work/src/sqlcipher.version")/" \
        "$prefix/lib/pkgconfig/sqlcipher.pc"
    test -f "$prefix/include/sqlcipher/sqlite3.h"
    test -f "$prefix/lib/libsqlcipher.dll.a"
    ls "$prefix"/bin/libsqlcipher*.dll
}

build_protobuf_c() {
    cd "$work/src/protobuf-c/tree"
    # Only the runtime library: the code is generated by Debian's protoc-c on the build
    # machine, of the same version.
    autoreconf -fi
    ./configure --host=$host --prefix="$prefix" --disable-protoc --disable-static
    make -j"$jobs"
    make install
    ls "$prefix"/bin/libprotobuf-c*.dll
}

build_snappy() {
    local build=$work/build/snappy
    rm -rf "$build"
    cmake -G Ninja -S "$work/src/snappy/tree" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain-qt.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=ON -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build"
    rm -rf "$build"
    ls "$prefix"/bin/libsnappy*.dll
}

build_gtest() {
    local build=$work/build/gtest
    rm -rf "$build"
    # Without gtest_disable_pthreads the library is built with GTEST_HAS_PTHREAD=1
    # (MinGW has pthreads) while users' code sees the Win32 primitives: the Mutex
    # layouts differ and tests crash.
    cmake -G Ninja -S "$work/src/googletest/tree" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain-qt.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
    cmake --build "$build" --parallel "$jobs"
    cmake --install "$build"
    rm -rf "$build"
}

copy_runtime() {
    local dll path
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        path=$("$cxx" -print-file-name="$dll")
        [ -f "$path" ] || { echo "missing $dll (got $path)"; return 1; }
        cp -f "$path" "$prefix/bin/"
    done
}

# Every DLL a sysroot binary imports must be in bin/ or be a Windows system DLL
# (Wine ships those), otherwise the programs fail to start on a clean Windows.
check_imports() {
    local sysdir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows bad=0 f dep
    for f in "$prefix"/bin/*.dll "$prefix"/plugins/*/*.dll; do
        while read -r dep; do
            [ -f "$prefix/bin/$dep" ] && continue
            [ -n "$(find "$sysdir" -maxdepth 1 -iname "$dep" -print -quit)" ] && continue
            case ${dep,,} in api-ms-win-*|ext-ms-*) continue ;; esac
            echo "$(basename "$f") needs $dep, which is neither in bin/ nor a system DLL"
            bad=1
        done < <($host-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
    done
    return $bad
}

# Compiles a small program the way the project will (find_package for Qt and
# GTest, pkg-config for SQLCipher and libsodium) and runs it under Wine.
check_sysroot() {
    local dir=$work/check
    rm -rf "$dir"
    mkdir -p "$dir/src"
    cat >"$dir/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(sysroot_check CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Qt6 REQUIRED COMPONENTS Core Network)
find_package(GTest CONFIG REQUIRED)
find_package(Snappy CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PROTOBUFC REQUIRED IMPORTED_TARGET libprotobuf-c)
add_executable(store_check store_check.cpp)
target_link_libraries(store_check PRIVATE Qt6::Core PkgConfig::SQLCIPHER PkgConfig::SODIUM)
add_executable(push_check push_check.cpp)
target_link_libraries(push_check PRIVATE Qt6::Network Snappy::snappy PkgConfig::PROTOBUFC)
add_executable(gtest_check gtest_check.cpp)
target_link_libraries(gtest_check PRIVATE Qt6::Core GTest::gmock_main)
EOF
    cat >"$dir/src/store_check.cpp" <<'EOF'
// Encrypted database round trip, a libsodium password hash and a QString.
#define SQLITE_HAS_CODEC 1
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <sqlcipher/sqlite3.h>

static int fail(const char* what) {
    std::fprintf(stderr, "store_check: %s\n", what);
    return 1;
}

static sqlite3* openKeyed(const char* path, const char* key) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK ||
        sqlite3_key(db, key, static_cast<int>(std::strlen(key))) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The stored note, or an empty string when the key does not open the file.
static QString readNote(const char* path, const char* key) {
    QString note;
    sqlite3* db = openKeyed(path, key);
    sqlite3_stmt* st = nullptr;
    if (db != nullptr && sqlite3_prepare_v2(db, "SELECT note FROM t", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        note = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return note;
}

int main() {
    const char* path = "check.db";
    std::remove(path);
    if (sodium_init() < 0) return fail("sodium_init failed");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, "secret", 6, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0 ||
        crypto_pwhash_str_verify(hash, "secret", 6) != 0 ||
        crypto_pwhash_str_verify(hash, "secreT", 6) == 0)
        return fail("password hash round trip failed");

    sqlite3* db = openKeyed(path, "right key");
    if (db == nullptr ||
        sqlite3_exec(db, "CREATE TABLE t(note TEXT); INSERT INTO t VALUES('written under wine');",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db != nullptr ? sqlite3_errmsg(db) : "open failed");
    sqlite3_close(db);

    char head[16] = {};
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr || std::fread(head, 1, sizeof head, f) != sizeof head) return fail("no database file");
    std::fclose(f);
    if (std::memcmp(head, "SQLite format 3", 16) == 0) return fail("database file is not encrypted");
    if (!readNote(path, "wrong key").isEmpty()) return fail("wrong key opened the database");

    const QString note = readNote(path, "right key");
    QTextStream(stdout) << QStringLiteral("sysroot check: %1, qt %2").arg(note, QString::fromLatin1(qVersion()))
                        << Qt::endl;
    return 0;
}
EOF
    cat >"$dir/src/push_check.cpp" <<'EOF'
// What the remote-write push needs: a TLS backend on Schannel, snappy and protobuf-c.
#include <QSslSocket>
#include <QTextStream>
#include <protobuf-c/protobuf-c.h>
#include <snappy.h>
#include <string>

int main() {
    const std::string text(4000, 'x');
    std::string packed, unpacked;
    snappy::Compress(text.data(), text.size(), &packed);
    const bool snappyOk = packed.size() < text.size() &&
                          snappy::Uncompress(packed.data(), packed.size(), &unpacked) && unpacked == text;
    QTextStream(stdout) << "push check: tls " << QSslSocket::activeBackend() << ", ssl "
                        << (QSslSocket::supportsSsl() ? "yes" : "no") << ", snappy "
                        << (snappyOk ? "ok" : "FAILED") << ", protobuf-c " << protobuf_c_version()
                        << Qt::endl;
    return snappyOk && QSslSocket::supportsSsl() ? 0 : 1;
}
EOF
    cat >"$dir/src/gtest_check.cpp" <<'EOF'
// GoogleTest and gmock link and run; the matcher sees a real QString conversion.
#include <QString>
#include <gmock/gmock.h>

TEST(Sysroot, QStringArgUnderGmock) {
    EXPECT_THAT(QStringLiteral("%1-%2").arg(7).arg(QStringLiteral("x")).toStdString(),
                testing::StrEq("7-x"));
    EXPECT_THAT(QString::number(255, 16).toStdString(), testing::Not(testing::StrEq("255")));
}
EOF
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH="" \
        cmake -G Ninja -S "$dir/src" -B "$dir/build" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$dir/build"

    export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    WINEPATH="Z:$(echo "$prefix/bin" | tr / '\\')"
    export WINEPATH
    local out expected
    cd "$dir/build"
    out=$("$wine64" ./store_check.exe | tr -d '\r')
    expected="sysroot check: written under wine, qt $(sed 's/[+-].*//' "$work/src/qt6-base.version")"
    echo "store_check printed: $out"
    [ "$out" = "$expected" ] || { echo "expected: $expected"; return 1; }
    echo "$out" >"$work/check.txt"
    out=$(QT_PLUGIN_PATH="Z:$(echo "$prefix/plugins" | tr / '\\')" "$wine64" ./push_check.exe | tr -d '\r')
    echo "push_check printed: $out"
    grep -q '^push check: tls schannel, ssl yes, snappy ok, protobuf-c ' <<<"$out"
    echo "$out" >>"$work/check.txt"
    out=$("$wine64" ./gtest_check.exe | tr -d '\r')
    echo "$out"
    grep -q '^\[  PASSED  \] 1 test' <<<"$out"
    grep '^\[  PASSED  \]' <<<"$out" >>"$work/check.txt"
    /usr/lib/wine/wineserver -k || true
    rm -rf "$dir"
}

# Each stage fetches a fresh source tree (in-tree builds must not resume from a
# half-built tree). Qt takes by far the longest: it builds while the rest go.
( stage qt fetch_and build_qt qt6-base ) &
qt_pid=$!
(
    stage openssl fetch_and build_openssl openssl
    stage sqlcipher fetch_and build_sqlcipher sqlcipher
) &
crypto_pid=$!
(
    stage libsodium fetch_and build_sodium libsodium
    stage protobuf-c fetch_and build_protobuf_c protobuf-c
    stage snappy fetch_and build_snappy snappy
    stage googletest fetch_and build_gtest googletest
) &
other_pid=$!
failed=0
wait $crypto_pid || failed=1
wait $other_pid || failed=1
wait $qt_pid || failed=1
[ $failed -eq 0 ] || die "build failed; logs in $work/logs (finished stages are kept for the next run)"

stage runtime copy_runtime
stage imports check_imports
stage check check_sysroot
[ ! -f "$work/check.txt" ] || while read -r line; do log "check: $line"; done <"$work/check.txt"

{
    printf '%s\n' "$key_text"
    for s in "${sources[@]}"; do echo "built $s $(cat "$work/src/$s.version")"; done
} >"$work/stamp"
log "built: $(sed -n 's/^built //p' "$work/stamp" | tr '\n' ' ')"
mv "$work/stamp" "$prefix/$stamp_name"
rm -rf "$work"
log "complete"
echo "$prefix"
