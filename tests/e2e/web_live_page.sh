#!/usr/bin/env bash
# The browser view in headless Chromium (Debian chromium, chromium-driver, python3-selenium).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/web_live_page.py"
