"""What the window is meant to make Orca say, in each of its languages: the
controls' names as Tab reaches them, and every result of the message line and
the lamp. Regular expressions, matched against each utterance."""

import re
from types import SimpleNamespace


def control(name):
    """A control's name as a word of an utterance ("连接设备 push button.")."""
    return rf"(^|\s){re.escape(name)}(\W|$)"


def said_pattern(text):
    return re.escape(text)


def words(names, messages, **patterns):
    table = {key: control(value) for key, value in names.items()}
    table.update({key: said_pattern(value) for key, value in messages.items()})
    table.update(patterns)
    table.update({"name_" + key: value for key, value in names.items()})
    return SimpleNamespace(**table)


CHINESE = words(
    dict(ports="设备列表", refresh="刷新设备列表", connect="连接设备", disconnect="断开设备",
         debug="调试", help="帮助", minimize="最小化", close="关闭",
         serial_field="序列号", read="读", write="写"),
    dict(connected="连接设备成功", failed="连接设备失败", busy="串口被占用",
         removed="串口设备被移除", arrived="检测到串口设备插入", disconnected="设备断开连接",
         read_ok="读取成功", write_ok="设置成功", unknown_argument="无法识别的参数"),
    title=r"^VESK0(\.| frame|$)",
    lamp_on=r"已连接",
    lamp_off=r"未连接",
    position=r"当前位置\D*{}",
)

ENGLISH = words(
    dict(ports="Devices", refresh="Refresh device list", connect="Connect",
         disconnect="Disconnect", debug="Debug", help="Help", minimize="Minimize",
         close="Close window", serial_field="Serial No.", read="Get", write="Set"),
    dict(connected="Device connected", failed="Connecting failed", busy="serial port busy",
         removed="Serial device removed", arrived="Serial device plugged in",
         disconnected="Device disconnected",
         # The service window shows its results in Chinese in either language.
         read_ok="读取成功", write_ok="设置成功", unknown_argument="Unknown argument"),
    title=r"^VESK(\.| frame|$)",
    # The lamp's "connected", not "not connected" nor "Device connected".
    lamp_on=r"(?<!not )(?<!Device )\bconnected\b",
    lamp_off=r"\bnot connected\b",
    # The position's text is the same in both languages today; either wording counts.
    position=r"(当前位置|[Pp]osition|[Hh]ole)\D*{}",
)
