#!/usr/bin/env bash
# The line server's control charts, alarms and outage in headless Chromium against a real
# PostgreSQL server (Debian postgresql, chromium, chromium-driver, python3-selenium).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/line_spc.py" "$@"
