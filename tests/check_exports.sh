#!/bin/sh
# Lists the dynamic symbols libpsreader.so defines and compares them with the
# nineteen exported functions of the public header.
set -eu
library="$1"
expected="kxDromoFileClose
kxDromoFileGetParameter
kxDromoFileOpen
kxDromoFileOpenEx
kxDromoFileOpenFP
kxDromoFileOpenPrvw
kxDromoFileSetParameter
kxDromoResultText
kxDromoTrackClose
kxDromoTrackGetNextFramePrvw
kxDromoTrackGetNextKeyFrame
kxDromoTrackGetParameter
kxDromoTrackGetSampleByIndex
kxDromoTrackGetSampleByTime
kxDromoTrackInfo
kxDromoTrackIsKeyFrame
kxDromoTrackOpen
kxDromoTrackSetParameter
kxDromoVersion"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^$' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the nineteen functions:" >&2
  echo "$actual" | diff - /dev/fd/3 3<<EOF2 >&2 || true
$expected
EOF2
  exit 1
fi
echo "19 symbols exported"
