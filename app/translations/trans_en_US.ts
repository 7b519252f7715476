<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>DevDebugWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>写</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial No.</translation>
    </message>
    <message>
        <source>读</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>已发送，设备未确认，请读取核对</source>
        <translation>Sent, but not confirmed: click Get to check</translation>
    </message>
</context>
<context>
    <name>VeskWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>VESK</source>
        <translation>VESK</translation>
    </message>
    <message>
        <source>设备列表：</source>
        <translation>Devices:</translation>
    </message>
    <message>
        <source>序列号：</source>
        <translation>Serial No.: </translation>
    </message>
    <message>
        <source>连接设备</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>当前孔位：0</source>
        <translation>Current hole: 0</translation>
    </message>
    <message>
        <source>软件版本：</source>
        <translation>Software:</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>v0.1.2</source>
        <translation>v0.1.2</translation>
    </message>
    <message>
        <source>断开设备</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>VESK0</source>
        <translation>VESK</translation>
    </message>
    <message>
        <source>检测到串口设备插入</source>
        <translation>Serial device plugged in</translation>
    </message>
    <message>
        <source>串口设备被移除</source>
        <translation>Serial device removed</translation>
    </message>
    <message>
        <source>连接设备失败</source>
        <translation>Connecting failed</translation>
    </message>
    <message>
        <source>连接设备成功</source>
        <translation>Device connected</translation>
    </message>
    <message>
        <source>读取设备参数失败</source>
        <translation>Reading device data failed</translation>
    </message>
    <message>
        <source>设备断开连接</source>
        <translation>Device disconnected</translation>
    </message>
    <message>
        <source>跟踪文件无法写入</source>
        <translation>Trace file cannot be written</translation>
    </message>
    <message>
        <source>跟踪记录有丢失</source>
        <translation>Trace lines are being lost</translation>
    </message>
    <message>
        <source>--trace 缺少文件名</source>
        <translation>--trace needs a file name</translation>
    </message>
    <message>
        <source>无法识别的参数</source>
        <translation>Unknown argument</translation>
    </message>
</context>
</TS>
