#!/usr/bin/env bash
# The line server's page in headless Chromium against a real PostgreSQL server and a real
# station (Debian postgresql, chromium, chromium-driver, python3-selenium).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/line_page.py" "$@"
