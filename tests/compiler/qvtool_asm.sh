#!/bin/sh
# qvtool asm / listing / runasm on a small text.
set -e
QVTOOL="$1"
out=$(printf 'float g=2; movaps xmm0,g; addps xmm0,acc; movaps acc,xmm0;' | "$QVTOOL" asm)
echo "$out" | grep -q '^stage1: 0F 28 85 00 00 00 00 0F 58 85 00 00 00 00 0F 29 85 00 00 00 00$'
echo "$out" | grep -q '^acc 32$'
printf 'dec eax;' | "$QVTOOL" asm --internal | grep -q '^stage1: FF C8$'
printf 'dec eax;' | "$QVTOOL" asm --internal --bytes32 | grep -q '^stage1: 48$'
printf 'float g=2; movaps xmm0,g; addps xmm0,acc; movaps acc,xmm0;' | "$QVTOOL" listing | tail -1 | grep -q '^ret;$'
printf 'float g=2; float acc=0; movaps xmm0,acc; addps xmm0,g; movaps acc,xmm0;' | "$QVTOOL" runasm --samples 3 \
  | grep -q '^acc: 6 6 6 6$'
# A text the assembler refuses (a label more than 65535 bytes into its stage): exit 1 and the
# reason on stderr, for each command that assembles.
long=$(awk 'BEGIN { for (i = 0; i < 33000; i++) printf "fld1;"; printf "far: fld1; jnz far;" }')
for cmd in asm listing runasm; do
  if err=$(printf '%s' "$long" | "$QVTOOL" $cmd 2>&1 >/dev/null); then echo "$cmd: refused text accepted"; exit 1; fi
  echo "$err" | grep -q "^$cmd: The label \"far\" lies more than 65535 bytes into its stage" || { echo "$cmd: $err"; exit 1; }
done
echo ok
