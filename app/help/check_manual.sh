#!/bin/sh
# Checks the generated manual: its text comes out in both languages (so the
# Chinese was laid out with real glyphs mapped to Unicode, not dropped), it
# names the program version and every message of the main window, and every
# font in it is embedded.
#
# Usage: check_manual.sh <manual.pdf> <version>
set -u
pdf=$1
version=$2

for tool in pdftotext pdffonts; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found (Debian: poppler-utils)"
        exit 77
    fi
done
if [ ! -s "$pdf" ]; then
    echo "FAIL: $pdf missing or empty"
    exit 1
fi

# Compared without white space: table cells wrap Chinese text at any character.
text=$(pdftotext -enc UTF-8 "$pdf" - | tr -d ' \t\n') || exit 1
failures=0
expect() {
    wanted=$(printf '%s' "$1" | tr -d ' \t\n')
    case "$text" in
    *"$wanted"*) ;;
    *)
        echo "FAIL: manual lacks \"$1\""
        failures=$((failures + 1))
        ;;
    esac
}

expect "VESK软件使用说明书"
expect "VESK Software User Manual"
expect "$version"
# Headings of both parts.
for heading in 概述 主窗口 连接设备 提示信息及处理方法 界面语言 服务窗口 "Linux" \
    Overview "The main window" Connecting "Messages and what to do" "Interface language" \
    "The service window" "Using it on Linux" 无障碍 "Accessibility" Ctrl+P; do
    expect "$heading"
done
# Every message the main window shows, and the language setting.
for message in 连接设备失败 连接设备成功 读取设备参数失败 设备断开连接 检测到串口设备插入 串口设备被移除 \
    "language=EN" "-debug" dialout; do
    expect "$message"
done

# The manual is opened on other machines: no font may be left to the reader.
fonts=$(pdffonts "$pdf" | tail -n +3) || exit 1
if [ -z "$fonts" ]; then
    echo "FAIL: no fonts in the manual"
    failures=$((failures + 1))
fi
# Column "emb" follows the variable-width name and type columns; the last
# five columns are fixed (emb sub uni object ID).
not_embedded=$(printf '%s\n' "$fonts" | awk 'NF && $(NF-4) != "yes"')
if [ -n "$not_embedded" ]; then
    echo "FAIL: fonts not embedded:"
    printf '%s\n' "$not_embedded"
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "manual ok" || echo "$failures failure(s)"
[ $failures -eq 0 ]
