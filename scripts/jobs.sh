# Sourced by the scripts: KV_JOBS bounds every parallel step (default: all cores).
KV_JOBS="${KV_JOBS:-$(nproc)}"
if ! [[ "$KV_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "KV_JOBS must be a positive whole number, not '$KV_JOBS'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL="$KV_JOBS"
