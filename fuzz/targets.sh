# The fuzz targets and how each runs, for fuzz/run.sh and fuzz/long.sh
# (sourced, from the repository's root).

fuzz_targets=(whole_file segment map_file map_validator packs container container_metadata shots
              raw_stream merge diff_decode diff_idct diff_bands diff_chroma diff_convert)

# Options of a target beyond the common ones: its dictionary, and the input
# size past which its body reads nothing.
fuzz_options() {
    local dict=fuzz/dv.dict
    [ -f "fuzz/$1.dict" ] && dict="fuzz/$1.dict"
    printf -- '-dict=%s' "$dict"
    case "$1" in
        segment) printf -- ' -max_len=400' ;;        # five DIF blocks
        diff_decode) printf -- ' -max_len=10800' ;;  # 27 segments
        diff_idct) printf -- ' -max_len=261' ;;      # selector, mode, 64 int32
    esac
}

# The share of a long run's core time a target gets, in parts: roughly the
# time each needs for its inputs to reach 10^6 at its speed, the targets
# whose inputs cost the most (a whole picture converted twice, whole frames
# assembled, shot detection over several frames, containers probed) with
# more of it.
fuzz_weight() {
    case "$1" in
        diff_convert) echo 8 ;;
        whole_file | container | shots | raw_stream | merge | diff_decode) echo 2 ;;
        *) echo 1 ;;
    esac
}

# The fuzzers a long run gives a target, on its one corpus (libFuzzer reads
# the inputs the others add as it goes), its share spread over them: the
# conversion target converts every input twice and reaches about 90 inputs
# a second, so one fuzzer would take 3 hours for 10^6 inputs.
fuzz_workers() {
    case "$1" in
        diff_convert) echo 4 ;;
        *) echo 1 ;;
    esac
}

fuzz_build() {
    ZEB_WITH_FUZZ=1 ./scripts/install-deps.sh
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZEB_FUZZ=ON -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_CLI=OFF >/dev/null
    local programs=()
    for target in "${fuzz_targets[@]}"; do
        programs+=("fuzz_$target")
    done
    if ! cmake --build build-fuzz -j"${ZEB_JOBS:-$(nproc)}" --target "${programs[@]}" maps \
        >build-fuzz/build.log 2>&1; then
        tail -n 40 build-fuzz/build.log
        return 1
    fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
