# Shared set-up of the benchmark scripts: run from the repository root, with
# hyperfine installed (a Debian package) and a scratch folder removed on exit.
# Source it: `. "$(dirname "$0")/lib.sh"`; it sets $bin and $work.
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' hyperfine 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends hyperfine; }
bin="$PWD/build/zolva-server"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
