#!/usr/bin/env bash
# The line's page and the report in headless Chromium over the runs of a PC's four sockets and
# of an older station (Debian chromium, chromium-driver, python3-selenium).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/socket_pages.py"
