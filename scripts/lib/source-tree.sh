# Sourced: what the source tree is, and its version. In a git checkout whose
# top is this folder, its files are the tracked ones; in any other tree (an
# unpacked source tarball, or one unpacked inside some other checkout, which
# lends it nothing), every file but what builds write.

# The version set once, in CMakeLists.txt's project() line.
project_version() {
  sed -n 's/^project(quorvath VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

in_own_checkout() {
  local top
  top="$(git rev-parse --show-toplevel 2>/dev/null)" && [[ "$(realpath "$top")" == "$(realpath "$PWD")" ]]
}

# Copies the source, as it stands in the work tree, into the folder DEST.
copy_source() {
  if in_own_checkout; then
    git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$1"
  else
    tar -c --exclude=./build --exclude=__pycache__ --exclude=.git -f - . | tar -xf - -C "$1"
  fi
}
