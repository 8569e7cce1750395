## menu.ftl — Orvel UI (zh-CN)

menu-about = 关于 Glimara
menu-settings = 设置…
menu-quit = 退出
menu-tray-tooltip = Glimara
menu-show-record-bar = 显示录制条
menu-home = 主窗口
menu-check-updates = 检查更新…
menu-file = 文件
menu-start-project = 开始项目
menu-start-recording = 开始录制
menu-record-fullscreen = 录制全屏
menu-record-window = 录制窗口
menu-record-area = 录制区域
menu-record-mobile = 录制手机
menu-new-project = 新建项目
menu-open-project = 打开项目…
menu-open-recent = 最近打开…
menu-close = 关闭
menu-save = 保存
menu-reveal-finder = 在 Finder 中显示
menu-rename = 重命名…
menu-export-video = 导出视频
menu-import-image = 导入图片…
menu-paste-clipboard = 从剪贴板粘贴
about-version = 版本 {$version} ({$build})
about-website = 官方网站
