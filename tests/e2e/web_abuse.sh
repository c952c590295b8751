#!/usr/bin/env bash
# The browser view under bad requests; the menu still answers keys.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/web_abuse.py"
