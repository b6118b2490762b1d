<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ExportLinksDialog</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Choose export format</source>
        <translation>选择导出格式</translation>
    </message>
    <message>
        <source>HTTP:// Format</source>
        <translation>HTTP:// 格式</translation>
    </message>
    <message>
        <source>Magnet Format</source>
        <translation>磁力链接格式</translation>
    </message>
    <message>
        <source>VEXO:// Format</source>
        <translation>VEXO:// 格式</translation>
    </message>
    <message>
        <source>Export By Time Range</source>
        <translation>按时间范围导出</translation>
    </message>
    <message>
        <source>Start Time:</source>
        <translation>开始时间：</translation>
    </message>
    <message>
        <source>End Time:</source>
        <translation>结束时间：</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>FileManagerDialog</name>
    <message>
        <source>Publiced</source>
        <translation>已发布</translation>
    </message>
    <message>
        <source>Public failed!</source>
        <translation>发布失败！</translation>
    </message>
    <message>
        <source>Export Links</source>
        <translation>导出链接</translation>
    </message>
    <message>
        <source>Export Http Link</source>
        <translation>导出 HTTP 链接</translation>
    </message>
    <message>
        <source>Export Magnet</source>
        <translation>导出磁力链接</translation>
    </message>
    <message>
        <source>Export VEXO Link</source>
        <translation>导出 VEXO 链接</translation>
    </message>
    <message>
        <source>Not watched: a rescan brings it in step with the disk</source>
        <translation>未监视：重新扫描使其与磁盘一致</translation>
    </message>
    <message>
        <source>Watching the disk</source>
        <translation>正在监视磁盘</translation>
    </message>
    <message>
        <source>Polling the disk every %1 s</source>
        <translation>每 %1 秒轮询磁盘</translation>
    </message>
    <message>
        <source>Unavailable: not on the disk, its movies wait for it</source>
        <translation>不可用：目录不在磁盘上，其影片等待其恢复</translation>
    </message>
    <message>
        <source>no changes waiting</source>
        <translation>没有等待处理的更改</translation>
    </message>
    <message>
        <source>1 change waiting</source>
        <translation>1 项更改等待处理</translation>
    </message>
    <message>
        <source>%1 changes waiting</source>
        <translation>%1 项更改等待处理</translation>
    </message>
    <message>
        <source>last compared %1</source>
        <translation>上次比较于 %1</translation>
    </message>
    <message>
        <source>not compared with the disk yet</source>
        <translation>尚未与磁盘比较</translation>
    </message>
    <message>
        <source>%1 · %2 · %3</source>
        <translation>%1，%2，%3</translation>
    </message>
</context>
<context>
    <name>FileShareWidget</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>HTTP Link:</source>
        <translation>HTTP 链接：</translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>VEXO Link:</source>
        <translation>VEXO 链接：</translation>
    </message>
</context>
<context>
    <name>FileTreeModel</name>
    <message>
        <source>Public...</source>
        <translation>发布中...</translation>
    </message>
    <message>
        <source>Public... %1%</source>
        <translation>发布中... %1%</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start service</source>
        <translation>启动服务</translation>
    </message>
    <message>
        <source>Stop service</source>
        <translation>停止服务</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Export Http Link</source>
        <translation>导出 HTTP 链接</translation>
    </message>
    <message>
        <source>Export Magnet</source>
        <translation>导出磁力链接</translation>
    </message>
    <message>
        <source>Export VEXO Link</source>
        <translation>导出 VEXO 链接</translation>
    </message>
    <message>
        <source>Delete Publiced Directory</source>
        <translation>删除已发布目录</translation>
    </message>
    <message>
        <source>Update Publiced Directory</source>
        <translation>更新已发布目录</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>控制</translation>
    </message>
    <message>
        <source>VEXO Source Server</source>
        <translation>VEXO 源服务器</translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>Hide Window</source>
        <translation>隐藏窗口</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>退出(&amp;E)</translation>
    </message>
    <message>
        <source>Files to publish: %1</source>
        <translation>待发布文件：%1</translation>
    </message>
    <message>
        <source>%1 (files published: %2)</source>
        <translation>%1（已发布文件：%2）</translation>
    </message>
    <message>
        <source>%1 (files published: %2, failed: %3)</source>
        <translation>%1（已发布文件：%2，失败：%3）</translation>
    </message>
    <message>
        <source>Directory published</source>
        <translation>目录发布完成</translation>
    </message>
</context>
<context>
    <name>NewPublicDialog</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>New public Directory</source>
        <translation>新建发布目录</translation>
    </message>
    <message>
        <source>Public directory:</source>
        <translation>发布目录：</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>浏览...</translation>
    </message>
    <message>
        <source>Start AD:</source>
        <translation>片头广告：</translation>
    </message>
    <message>
        <source>Buffer AD:</source>
        <translation>缓冲广告：</translation>
    </message>
    <message>
        <source>Pause AD:</source>
        <translation>暂停广告：</translation>
    </message>
    <message>
        <source>Stop AD:</source>
        <translation>片尾广告：</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>(Optional)</source>
        <translation>（可选）</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>目录</translation>
    </message>
</context>
<context>
    <name>OnlineUserDialog</name>
    <message>
        <source>Standard bittorrent</source>
        <translation>标准 BitTorrent</translation>
    </message>
    <message>
        <source>Web seed</source>
        <translation>Web 种子</translation>
    </message>
    <message>
        <source>Http seed</source>
        <translation>HTTP 种子</translation>
    </message>
    <message>
        <source>Bittorrent utp</source>
        <translation>BitTorrent uTP</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Server Settings</source>
        <translation>服务器设置</translation>
    </message>
    <message>
        <source>TCP Port:</source>
        <translation>TCP 端口：</translation>
    </message>
    <message>
        <source>Use IP Address:</source>
        <translation>使用 IP 地址：</translation>
    </message>
    <message>
        <source>Use Domain:</source>
        <translation>使用域名：</translation>
    </message>
    <message>
        <source>File Settings</source>
        <translation>文件设置</translation>
    </message>
    <message>
        <source>Single file upload  limit</source>
        <translation>单文件上传限制</translation>
    </message>
    <message>
        <source>KB/S (0-1024),0Without limit</source>
        <translation>KB/S（0-1024），0 为不限制</translation>
    </message>
    <message>
        <source>Single file connections limit</source>
        <translation>单文件连接数限制</translation>
    </message>
    <message>
        <source>Count(0-255)</source>
        <translation>个（0-255）</translation>
    </message>
    <message>
        <source>Single file source limit</source>
        <translation>单文件源数限制</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Alert</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>IP format error</source>
        <translation>IP 地址格式错误</translation>
    </message>
    <message>
        <source>Domain Name format error</source>
        <translation>域名格式错误</translation>
    </message>
    <message>
        <source>Public link base:</source>
        <translation>公共链接地址：</translation>
    </message>
    <message>
        <source>empty: links name this server</source>
        <translation>留空：链接指向本服务器</translation>
    </message>
    <message>
        <source>Link base format error: %1</source>
        <translation>链接地址格式错误：%1</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>VEXO Source Server</source>
        <translation>VEXO 源服务器</translation>
    </message>
    <message>
        <source>Status information</source>
        <translation>状态信息</translation>
    </message>
    <message>
        <source>Directory management</source>
        <translation>目录管理</translation>
    </message>
    <message>
        <source>New public Directory</source>
        <translation>新建发布目录</translation>
    </message>
    <message>
        <source>Public Directory List</source>
        <translation>已发布目录列表</translation>
    </message>
    <message>
        <source>Export links</source>
        <translation>导出链接</translation>
    </message>
    <message>
        <source>Online management</source>
        <translation>在线管理</translation>
    </message>
    <message>
        <source>User requests files</source>
        <translation>用户请求文件</translation>
    </message>
    <message>
        <source>Downloading files</source>
        <translation>正在传输的文件</translation>
    </message>
    <message>
        <source>Online users</source>
        <translation>在线用户</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>目录</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Public Time</source>
        <translation>发布时间</translation>
    </message>
    <message>
        <source>Hash Number</source>
        <translation>哈希值</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 KB/S</source>
        <translation>%1 KB/S</translation>
    </message>
    <message>
        <source>%1 MB/S</source>
        <translation>%1 MB/S</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>FileName</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接类型</translation>
    </message>
    <message>
        <source>Client</source>
        <translation>客户端</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Down Speed</source>
        <translation>下载速度</translation>
    </message>
    <message>
        <source>Up Speed</source>
        <translation>上传速度</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>已下载</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>已上传</translation>
    </message>
</context>
<context>
    <name>StatusInfoDialog</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Server info</source>
        <translation>服务器信息</translation>
    </message>
    <message>
        <source>Total upload:</source>
        <translation>总上传：</translation>
    </message>
    <message>
        <source>0 bytes</source>
        <translation>0 字节</translation>
    </message>
    <message>
        <source>Total download:</source>
        <translation>总下载：</translation>
    </message>
    <message>
        <source>Upload Rate:</source>
        <translation>上传速率：</translation>
    </message>
    <message>
        <source>0 KB/S</source>
        <translation>0 KB/S</translation>
    </message>
    <message>
        <source>Download Rate:</source>
        <translation>下载速率：</translation>
    </message>
    <message>
        <source>Time actived:</source>
        <translation>运行时间：</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Server file info</source>
        <translation>服务器文件信息</translation>
    </message>
    <message>
        <source>Single file connections limit:</source>
        <translation>单文件连接数限制：</translation>
    </message>
    <message>
        <source>Single file source limit:</source>
        <translation>单文件源数限制：</translation>
    </message>
    <message>
        <source>Server public info</source>
        <translation>服务器发布信息</translation>
    </message>
    <message>
        <source>Directory total publiced:</source>
        <translation>已发布目录总数：</translation>
    </message>
    <message>
        <source>File total publiced:</source>
        <translation>已发布文件总数：</translation>
    </message>
    <message>
        <source>Hide Window</source>
        <translation>隐藏窗口</translation>
    </message>
    <message>
        <source>%1 Days %2 Hours %3 Minutes</source>
        <translation>%1 天 %2 小时 %3 分钟</translation>
    </message>
    <message>
        <source>%1 Hours %2 Minutes</source>
        <translation>%1 小时 %2 分钟</translation>
    </message>
    <message>
        <source>%1 Minutes %2 Secs</source>
        <translation>%1 分钟 %2 秒</translation>
    </message>
    <message>
        <source>%1 Secs</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>%1 pcs</source>
        <translation>%1 个</translation>
    </message>
    <message>
        <source>%1 / %2 pcs</source>
        <translation>%1 / %2 个</translation>
    </message>
</context>
<context>
    <name>TableModel</name>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Seeds</source>
        <translation>种子数</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>节点数</translation>
    </message>
    <message>
        <source>Down Speed</source>
        <translation>下载速度</translation>
    </message>
    <message>
        <source>Up Speed</source>
        <translation>上传速度</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>Checking (q)</source>
        <translation>排队检查</translation>
    </message>
    <message>
        <source>Checking</source>
        <translation>检查中</translation>
    </message>
    <message>
        <source>Download metadata</source>
        <translation>下载元数据</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>Seeding</source>
        <translation>做种中</translation>
    </message>
    <message>
        <source>Allocating</source>
        <translation>分配空间</translation>
    </message>
    <message>
        <source>Checking (r)</source>
        <translation>检查恢复数据</translation>
    </message>
</context>
<context>
    <name>TrayStatus</name>
    <message>
        <source>VEXO Source Server</source>
        <translation>VEXO 源服务器</translation>
    </message>
    <message>
        <source>Published files: %1</source>
        <translation>已发布文件：%1</translation>
    </message>
    <message>
        <source>Upload: %1</source>
        <translation>上传：%1</translation>
    </message>
</context>
</TS>
