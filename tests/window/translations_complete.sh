#!/usr/bin/env bash
# Every text the program shows through tr() has a Chinese translation: lupdate reads the
# sources into a copy of the catalogue, and any message it leaves unfinished (a text added
# or changed without its translation) fails the test with its context and source text.
# Usage: translations_complete.sh <lupdate> <source dir>
set -euo pipefail
lupdate="$1"
root="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/resources/translations/vorlane_zh_CN.ts" "$work/catalogue.ts"
cd "$root"
mapfile -t sources < <(find src -name '*.cpp' -o -name '*.h' | sort)
"$lupdate" -silent -locations none -no-ui-lines -I src "${sources[@]}" -ts "$work/catalogue.ts"
python3 - "$work/catalogue.ts" <<'PY'
import sys
import xml.etree.ElementTree as ET
missing = []
for context in ET.parse(sys.argv[1]).getroot().iter("context"):
    name = context.findtext("name")
    for message in context.iter("message"):
        translation = message.find("translation")
        if translation is None:
            continue
        kind = translation.get("type")
        if kind == "unfinished" or (kind is None and not (translation.text or "").strip()):
            missing.append("%s: %s" % (name, message.findtext("source")))
if missing:
    print("Texts without a Chinese translation:")
    print("\n".join("  " + m for m in missing))
    sys.exit(1)
print("every text is translated")
PY
