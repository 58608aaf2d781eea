#!/bin/sh
# Seeds for the fuzz targets of the file system readers of our own, made
# with the tools that make such media (what is not installed is left out;
# a target with no seed starts from nothing):
#   make_media_seeds.sh commodore|hfs|cpm|amiga|imagedisk DIR
set -u
kind=$1
dir=$2
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'first file\n' >"$work/a"
head -c 3000 /dev/zero | tr '\0' 'x' >"$work/b"
case $kind in
commodore)
  for ext in d64 d71 d81; do
    cc1541 -n seed -f one -w "$work/a" -T SEQ -f two -w "$work/b" "$dir/seed.$ext" >/dev/null 2>&1
  done ;;
hfs)
  dd if=/dev/zero of="$dir/seed.hfs" bs=1024 count=800 2>/dev/null
  HOME=$work hformat -l Seed "$dir/seed.hfs" >/dev/null 2>&1 &&
    HOME=$work hmount "$dir/seed.hfs" >/dev/null 2>&1 &&
    HOME=$work hcopy -r "$work/a" :One 2>/dev/null && HOME=$work hmkdir Dir 2>/dev/null &&
    HOME=$work hcopy -r "$work/b" :Dir:Two 2>/dev/null
  HOME=$work humount >/dev/null 2>&1 ;;
cpm)
  for f in ibm-3740:256256 kpii:204800 cpcdata:184320; do
    name=${f%%:*}
    size=${f##*:}
    mkfs.cpm -f "$name" "$dir/$name.img" >/dev/null 2>&1 &&
      cpmcp -f "$name" "$dir/$name.img" "$work/a" 0:one.txt 2>/dev/null &&
      cpmcp -f "$name" "$dir/$name.img" "$work/b" 2:two.txt 2>/dev/null &&
      truncate -s "$size" "$dir/$name.img"
  done ;;
amiga)
  # A bare DD disk whose boot block says FFS; the fuzzer grows the rest.
  { printf 'DOS\001'; head -c 901116 /dev/zero; } >"$dir/seed.adf" ;;
imagedisk)
  # A 360K FAT diskette's sectors as ImageDisk (dsktrans compresses the
  # blank sectors to one byte each).
  PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C "$work/raw.img" 360 >/dev/null 2>&1 &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/raw.img" "$work/a" ::ONE.TXT 2>/dev/null &&
    dsktrans -itype raw -otype imd "$work/raw.img" "$dir/seed.imd" >/dev/null 2>&1 ;;
*)
  echo "usage: make_media_seeds.sh commodore|hfs|cpm|amiga|imagedisk DIR" >&2
  exit 2 ;;
esac
exit 0
