<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Announcer</name>
    <message>
        <source>未连接</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>等待设备重新连接</source>
        <translation>waiting for the device to return</translation>
    </message>
    <message>
        <source>读取失败</source>
        <translation>reading failed</translation>
    </message>
    <message>
        <source>当前位置：%1</source>
        <translation>position: %1</translation>
    </message>
    <message>
        <source>固件版本：%1</source>
        <translation>firmware: %1</translation>
    </message>
    <message>
        <source>序列号：%1</source>
        <translation>serial number: %1</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
</context>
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
    <name>FailureReason</name>
    <message>
        <source>参数无效</source>
        <translation>invalid argument</translation>
    </message>
    <message>
        <source>没有这个串口</source>
        <translation>no such serial port</translation>
    </message>
    <message>
        <source>没有打开该串口的权限</source>
        <translation>permission denied on the serial port</translation>
    </message>
    <message>
        <source>没有打开该串口的权限：%1 的属主为 %2，组为 %3，权限为 %4</source>
        <translation>permission denied on the serial port: %1 has owner %2, group %3, mode %4</translation>
    </message>
    <message>
        <source>；请把用户加入 dialout 组，然后重新登录</source>
        <translation>; join the dialout group, then log in again</translation>
    </message>
    <message>
        <source>串口被占用（已被其他程序或窗口打开）</source>
        <translation>serial port busy (open in another program or window)</translation>
    </message>
    <message>
        <source>该串口上没有 VESK 设备应答</source>
        <translation>no VESK device answers on this port</translation>
    </message>
    <message>
        <source>设备没有及时应答</source>
        <translation>the device did not answer in time</translation>
    </message>
    <message>
        <source>设备的应答损坏或不符合预期</source>
        <translation>corrupt or unexpected answer from the device</translation>
    </message>
    <message>
        <source>设备拒绝了该请求</source>
        <translation>the device refused the request</translation>
    </message>
    <message>
        <source>设备已断开（被拔出或串口故障）</source>
        <translation>device gone (unplugged or port failed)</translation>
    </message>
    <message>
        <source>设备句柄无效或已关闭</source>
        <translation>invalid or closed device handle</translation>
    </message>
    <message>
        <source>缓冲区太小，放不下设备的值</source>
        <translation>buffer too small for the value</translation>
    </message>
    <message>
        <source>序列号太长（最多 %1 字节）</source>
        <translation>serial number too long (at most %1 bytes)</translation>
    </message>
    <message>
        <source>操作系统错误</source>
        <translation>operating system error</translation>
    </message>
    <message>
        <source>已发送，但设备未确认：请读回序列号核对</source>
        <translation>sent, but the device did not confirm it: read the serial number back</translation>
    </message>
    <message>
        <source>该值含有完整的协议帧，设备会把它当作请求：未发送，请换一个值</source>
        <translation>the value contains a whole protocol frame, which the device would take as a request: not sent, choose another value</translation>
    </message>
    <message>
        <source>未知错误（代码 %1）</source>
        <translation>unknown error (code %1)</translation>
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
        <translation>Connect</translation>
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
        <translation>Disconnect</translation>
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
        <source>设备已重新连接</source>
        <translation>Device reconnected</translation>
    </message>
    <message>
        <source>另一台设备：%1</source>
        <translation>Another device: %1</translation>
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
        <source>最小化</source>
        <translation>Minimize</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close window</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>刷新设备列表</source>
        <translation>Refresh device list</translation>
    </message>
    <message>
        <source>连接状态</source>
        <translation>Connection state</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>--trace 缺少文件名</source>
        <translation>--trace needs a file name</translation>
    </message>
    <message>
        <source>无用户主目录，跟踪已关闭</source>
        <translation>No home folder: tracing is off</translation>
    </message>
    <message>
        <source>无法识别的参数：%1</source>
        <translation>Unknown argument: %1</translation>
    </message>
</context>
</TS>
