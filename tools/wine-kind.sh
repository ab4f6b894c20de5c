# Sourced by wine-prefix.sh and wine-run.sh: the environment of a prefix's kind.
# Wine takes the ANSI code page from the Unix locale of each process it starts,
# so the code page is set on every run, not only when the prefix is made: the C
# locale gives 1252, a Japanese one 932.
wine_kind_environment() {
  case $1 in
  win32) WINEARCH=win32 LC_ALL=C.UTF-8 ;;
  win64) WINEARCH=win64 LC_ALL=C.UTF-8 ;;
  win32-cp932) WINEARCH=win32 LC_ALL=ja_JP.UTF-8 ;;
  win64-cp932) WINEARCH=win64 LC_ALL=ja_JP.UTF-8 ;;
  *)
    echo "unknown Wine prefix kind '$1' (win32, win64, win32-cp932 or win64-cp932)" >&2
    return 2
    ;;
  esac
  if [ "$LC_ALL" != C.UTF-8 ] && ! locale -a 2>/dev/null | grep -qix "${LC_ALL/UTF-8/utf8}"; then
    echo "the locale $LC_ALL is not generated (tools/install-packages.sh generates it)" >&2
    return 2
  fi
  # Test programs name the kind in their failure messages.
  export WINEARCH LC_ALL QUILLET_PREFIX_KIND=$1
}
