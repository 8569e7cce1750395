## permissions.ftl — Orvel UI (zh-CN)

perm-screen = 屏幕录制
perm-microphone = 麦克风
perm-camera = 摄像头
perm-input-monitoring = 键盘和鼠标
perm-intro = Glimara 需要以下权限才能正常工作。请在录制前授予键盘和鼠标权限，否则点击“开始录制”时 macOS 会请求“输入监控”权限。
perm-grant-hint = 点击“授予权限”后，请在系统设置中勾选“{ $app_name }”。允许屏幕录制后，可能需要重新打开应用。
perm-screen-audio-title = 屏幕录制与系统音频
perm-screen-audio-desc = 录制演示中的屏幕画面和产品声音
perm-screen-path = 系统设置 → 隐私与安全性 → 屏幕录制
perm-mic-desc = 为演示录制你的解说
perm-mic-path = 系统设置 → 隐私与安全性 → 麦克风
perm-camera-desc = 在摄像头画中画里出镜
perm-camera-path = 系统设置 → 隐私与安全性 → 摄像头
perm-input-desc = 录制点击和按键，用于自动缩放。没有此权限也能录制，但缩放将无法跟随这些操作。
perm-input-path = 系统设置 → 隐私与安全性 → 输入监控
perm-get-started = 开始使用
perm-screen-required = 需要屏幕录制权限
perm-not-detected = 未检测到权限，请重试。
perm-check-app = 在列表中勾选“{ $app_name }”
perm-allowed = 已允许
