#!/bin/bash
# SPDX-License-Identifier: MIT
# An AlertCommand for Korvane: mails every alert and recovery through the
# mail server of this machine, speaking SMTP to it directly (bash's
# /dev/tcp), so it needs no setgid mail program and works inside the
# service's hardened unit. Arguments: down|up, the host's label, the host;
# KORVANE_TEXT holds the message text. Set the recipient below.
set -eu

to=${KORVANE_MAIL_TO:-root@localhost}
from=korvane@${HOSTNAME:-localhost}
server=${KORVANE_SMTP_SERVER:-127.0.0.1}
port=${KORVANE_SMTP_PORT:-25}

exec 3<>"/dev/tcp/$server/$port"

# Waits for the reply with the given code; any other ends the script, and
# what the server said goes to the service's event log.
expect() {
    local line
    while IFS= read -r -t 10 line <&3; do
        line=${line%$'\r'}
        [[ ${line:3:1} == "-" ]] && continue
        [[ ${line:0:3} == "$1" ]] && return 0
        echo "SMTP server refused: $line"
        exit 1
    done
    echo "SMTP server gave no answer"
    exit 1
}
say() { printf '%s\r\n' "$1" >&3; }

expect 220
say "HELO ${HOSTNAME:-localhost}"; expect 250
say "MAIL FROM:<$from>"; expect 250
say "RCPT TO:<$to>"; expect 250
say "DATA"; expect 354
say "From: Korvane <$from>"
say "To: <$to>"
say "Subject: $KORVANE_TEXT"
say "Date: $(date -R)"
say ""
say "$KORVANE_TEXT"
say "Event: $1, host $2 ($3)."
say "."; expect 250
say "QUIT"; expect 221
