#!/usr/bin/env bash
# The transport's main job, for real, in one command: two processes on this
# machine talk through the real messaging library; the answering side asks
# its user's consent; the calling side sends a generated file of some
# megabytes (text that compresses and random bytes); the copy that arrives
# is checked byte for byte.
#
#   tools/demo.sh BUILD_DIR [MEGABYTES]     (./build.sh demo runs it on build/)
#
# The consent prompt is answered on this terminal when standard input is
# one (you type y), else by a script that says yes.
set -euo pipefail

build=${1:?usage: tools/demo.sh BUILD_DIR [MEGABYTES]}
megabytes=${2:-8}
zvcat=$build/bin/zvcat
if [ ! -x "$zvcat" ]; then
    echo "demo: $zvcat is missing; build first (./build.sh demo does)" >&2
    exit 2
fi
case $megabytes in '' | *[!0-9]*) echo "demo: MEGABYTES must be a number" >&2; exit 2 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zvdemo.XXXXXX")
listener_pid=
cleanup() {
    if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
    exec 3<&- 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

answering=demo-answer-$$
calling=demo-call-$$

if [ -t 0 ]; then
    prompt=tty
    how="on this terminal: answer y when the question appears"
else
    prompt=script:yes
    how="by a script that says yes (standard input is not a terminal)"
fi

echo "== kadzv32 demo: two processes, the real messaging library, consent on"
echo "   answering side: zvcat --listen $answering   (consent prompt on, WZVIPC_FEATURES=0x10)"
echo "   calling side:   zvcat --node $calling --to $answering --compress"
echo "   consent:        ZV_PROMPT=$prompt, answered $how"

# The file: blocks of text that compresses, alternating with random bytes.
echo "== generating $megabytes MB of data (half text, half random bytes)"
input=$work/input
: >"$input"
for ((i = 0; i < megabytes; i++)); do
    # yes ends on a broken pipe once head has enough: that is no failure.
    { yes "line $i of the demo: the remote console takes over the managed workstation" 2>/dev/null ||
        true; } | head -c 524288 >>"$input"
    head -c 524288 /dev/urandom >>"$input"
done
bytes=$(stat -c %s "$input")

# The answering side's standard error comes through a FIFO, so that the
# caller starts exactly when the listener says it listens.
mkfifo "$work/listener.err"
WZVIPC_FEATURES=0x10 ZV_PROMPT=$prompt "$zvcat" --listen "$answering" --wait 120 -v \
    </dev/null >"$work/received" 2>"$work/listener.err" &
listener_pid=$!
exec 3<"$work/listener.err"
if ! read -r -t 30 line <&3; then
    echo "demo: FAIL: the answering side did not start" >&2
    exit 1
fi
echo "   $line"

echo "== sending"
start=$(date +%s%N)
caller_status=0
"$zvcat" --node "$calling" --to "$answering" --compress --progress -v <"$input" >/dev/null \
    2> >(tee "$work/caller.err" | sed 's/^/   calling side: /' >&2) || caller_status=$?
end=$(date +%s%N)
wait $! 2>/dev/null || true # the copy of the calling side's messages is complete
listener_status=0
wait "$listener_pid" || listener_status=$?
listener_pid=
while read -r line <&3; do echo "   answering side: $line"; done

sent_sum=$(sha256sum <"$input" | cut -d' ' -f1)
received_sum=$(sha256sum <"$work/received" | cut -d' ' -f1)
received_bytes=$(stat -c %s "$work/received")
# zvcat's summary counts from the partner's answer; the whole run also
# holds the consent prompt (at least a second, by the library's design).
summary=$(grep -o 'sent [0-9]* bytes, received [0-9]* bytes in .*' "$work/caller.err" || true)
echo "== figures"
echo "   file:     $bytes bytes"
echo "   transfer: ${summary:-no summary from the calling side}"
awk -v ns="$((end - start))" 'BEGIN { printf "   whole run, consent prompt included: %.2f s\n", ns / 1e9 }'
echo "   sent     sha256 $sent_sum"
echo "   received sha256 $received_sum ($received_bytes bytes)"

if [ "$caller_status" -eq 0 ] && [ "$listener_status" -eq 0 ] && [ "$sent_sum" = "$received_sum" ]; then
    echo "PASS: the file arrived byte for byte"
    exit 0
fi
echo "FAIL: calling side exit $caller_status, answering side exit $listener_status," \
    "checksums $([ "$sent_sum" = "$received_sum" ] && echo equal || echo differ)"
exit 1
