#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given number of seconds,
# all at once. Findings land in <build>/fuzz-artifacts; the corpora grow in <build>/fuzz-corpus.
# Usage: fuzz/run.sh <seconds>        (build directory: $QUILLDARA_FUZZ_BUILD, default <repo>/build-fuzz)
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh <seconds>}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLDARA_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_bencode_decoder fuzz_torrent_metadata fuzz_magnet_link)

# The fuzz build needs clang and its libFuzzer runtime on top of the project's packages.
missing=()
for package in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLDARA_FUZZ=ON -DQUILLDARA_BUILD_TESTS=OFF -DQUILLDARA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
for target in "${targets[@]}"; do mkdir -p "$corpus/$target"; done

# Seeds: small descriptors and links that reach past the first checks.
seed() { printf '%s' "$2" >"$corpus/$1/seed-$3"; }
hash=0123456789abcdef0123456789abcdef01234567
single='d8:announce18:http://t.example/a4:infod6:lengthi5e4:name9:Movie.mkve8:url-list19:http://h.example/d/e'
multi='d4:infod5:filesld6:lengthi1e4:pathl2:S17:ep1.mkveed6:lengthi2e4:pathl5:a.srteee4:name4:Showe'
multi+='8:url-listl19:http://h.example/d/16:http://h.exampleee'
for target in fuzz_bencode_decoder fuzz_torrent_metadata; do
    seed "$target" "$single" single
    seed "$target" "$multi" multi
    seed "$target" 'd4:spaml1:ai-7ei+05ee3:cowd0:leee' mixed
done
seed fuzz_magnet_link "magnet:?xt=urn:btih:$hash&dn=My+Movie%2B&tr=udp://t.example:80&ws=http://h.example/m.mp4" full
seed fuzz_magnet_link "  MAGNET:?XT=URN:BTIH:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567&ws=ftp://x#frag" base32
if command -v mktorrent >/dev/null; then
    work=$(mktemp -d)
    mkdir -p "$work/Show/Season 1"
    printf 'one' >"$work/Show/Season 1/Ep 1.mkv"
    printf 'sub' >"$work/Show/Ep 1.en.srt"
    mktorrent -a http://t.example/a -w http://h.example/d/ -w file:///tmp/ -o "$work/show.torrent" "$work/Show" >/dev/null
    cp "$work/show.torrent" "$corpus/fuzz_torrent_metadata/seed-mktorrent"
    cp "$work/show.torrent" "$corpus/fuzz_bencode_decoder/seed-mktorrent"
    rm -rf "$work"
fi

dictionary() { case $1 in fuzz_magnet_link) echo "$root/fuzz/magnet.dict" ;; *) echo "$root/fuzz/bencode.dict" ;; esac; }
pids=()
for target in "${targets[@]}"; do
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
        -dict="$(dictionary "$target")" -artifact_prefix="$artifacts/$target-" "$corpus/$target" \
        >"$build/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        result=clean
    else
        result="FOUND A FAULT (see $build/$target.log)"
        status=1
    fi
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || echo '?')
    echo "$target: $result; $runs inputs run; corpus $(ls "$corpus/$target" | wc -l) files"
done
ls "$artifacts" | sed 's/^/artifact: /'
exit $status
