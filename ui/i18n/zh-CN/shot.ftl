##shot.ftl — Orvel UI(zh - CN)##Screenshot messages : pickers, the annotate editor, pins,
    history and the capture bar.

        shot
        - menu - area =
        截取区域 shot - menu - fullscreen =
            截取全屏 shot - menu - window =
                截取窗口 shot - menu - previous =
                    截取上次区域 shot - menu - scrolling =
                        滚动截图 shot
                        - menu
                        - ocr = 识别文字 shot
                                - menu
                                - translate =
                                    翻译 shot
                                    - menu
                                    - history = 截图历史 shot
                                                - picker
                                                - hint = 拖动框选 · 松开后标注 · 停顿可打开浮层等更多操作 · 按
                                                         Esc 取消 shot
                                                         - picker - color - hint =
                                                             按 C 复制颜色 · 按 Shift 切换格式 shot - picker
                                                             - color - copied =
                                                                 已复制 shot
                                                                 - picker
                                                                 - ocr
                                                                 - hint =
                                                                     拖动框选要识别的文字 · 按 Esc 取消 shot
                                                                     - picker - translate - hint =
                                                                         拖动框选要翻译成{
                                                                             $lang} 的文字 · 按 Esc 取消 shot
                                                                         - picker - scroll
                                                                         - hint = 拖动框选区域 · 松开确认 · 按
                                                                                  Esc 取消 shot
                                                                                  - picker - scroll
                                                                                  - locked = 已选定区域 · 准备好后点击“开始截图” · 按
                                                                                             Esc 取消 shot
                                                                                             - picker - window - hint = 点击窗口进行截图 · 按 Shift 或滚动选择控件 · 按 Esc 取消 shot - picker - window - element - hint = 点击截取此控件 · 滚动切换父级或子级 · 按 Esc 取消 shot - picker - window - element - a11y = 截取控件需要辅助功能权限 · 点击开启 shot - picker - no - windows = 此屏幕上没有可截取的窗口 shot
                                                                                                                                                                                                                                                                                                                                                                                          - copy = 复制 shot -
                                                                                                                                                                                                                                                                                                                                                                                                   share =
                                                                                                                                                                                                                                                                                                                                                                                                       共享 shot - share - failed = 无法共享此截图 shot - annotate = 标注 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                     -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                     upload =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                         上传 shot - save = 保存 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                            -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                            save - hint = 保存到截图文件夹 shot - open = 打开 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         open - hint = 用默认的看图应用打开 shot - export = 导出 shot - export - png =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                PNG shot - export - webp = WebP shot - export - jpeg = JPEG shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       exported =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           已导出 shot - export - dialog =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               导出 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               size =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   尺寸 shot - export - size - canvas = 完整尺寸 shot - export - size - scale = 缩放 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                export - size - hint = 完整尺寸包含背景。缩放会等比缩小整张图片。 shot - export - px = {$width} × {
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           $height} shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       format = 格式 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                png -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                hint = 无损，保留透明 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       export - webp - hint = 文件更小，保留透明 shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                              export - jpeg - hint = 适合照片，不支持透明，可调画质 shot - export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     jpeg - quality = 画质 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      jpeg
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      smaller = 更小 shot - export - jpeg - sharper = 更清晰 shot - export - gif = GIF shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   gif
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   hint =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       两帧交替闪烁，差异一目了然 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       export -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       gif
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       delay =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           帧间隔 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           package
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           saved =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               标注已保存 shot
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               close
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               save =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   是否保存对“ {
  $name
}
”的更改？ shot - close - save - untitled =
    是否保存对此截图的更改？ shot - close - save - detail =
        如果不保存，你的更改将会丢失。 shot - close - dont - save =
            不保存 shot - package - open - failed =
                无法打开此标注文件 shot - package - too - many - layers =
                    此标注文件的图层超过{$n} 个，无法打开 shot - package - too - large =
                        此标注文件的图片太大，无法打开 shot - package - filter =
                            标注文件(*.snip) shot - package - filter - all =
                                所有文件(*) shot - drop - not -image =
                                    这不是图片 shot - drop - too - many =
                                        只打开前{$n} 张图片 shot - pin =
                                            钉在桌面 shot - background =
                                                背景 shot - original =
                                                    原图 shot - background - too - tall =
                                                        图片太高，无法添加背景 shot - copied =
                                                            已复制到剪贴板 shot - saved =
                                                                已保存 shot - history - busy =
                                                                    已保存；另一个程序正占用历史记录，截图稍后列入
                                                                        shot -
                                                                    pick - image =
                                                                        选择图片 shot - clipboard - no -
                                                                        image =
                                                                            剪贴板中没有图片 shot - text -
                                                                            copied =
                                                                                识别出的文字已复制到剪贴板
                                                                                    shot -
                                                                                ocr - empty =
                                                                                    选区中未识别到文字 shot -
                                                                                    ocr - select - all =
                                                                                        全选 shot - ocr -
                                                                                        blank =
                                                                                            空白 shot - ocr -
                                                                                            copy - all =
                                                                                                全部复制
                                                                                                    shot -
                                                                                                translate -
                                                                                                result =
                                                                                                    翻译结果
                                                                                                        shot -
                                                                                                    translate -
                                                                                                    working =
                                                                                                        正在翻译成 {
  $lang
}
… shot - translate - failed =
    无法翻译此选区 shot - translate - empty =
        选区中没有可翻译的文字 shot - translate - no - service =
            此版本未配置翻译服务 shot - set - translate - lang =
                翻译目标语言 shot - set - translate - lang - hint =
                    截取的文字将翻译成此语言 shot - translate - follow - ui =
                        跟随界面语言 shot - lang - zh - hans =
                            简体中文 shot - lang - en =
                                英语 shot - lang - ja =
                                    日语 shot - lang - ko =
                                        韩语 shot - lang - zh - hant =
                                            繁体中文 shot - lang - zh - hans - short =
                                                中 shot - lang - en - short =
                                                    EN shot - lang - ja - short =
                                                        日 shot - lang - ko - short =
                                                            한 shot - lang - zh - hant - short =
                                                                繁 shot - failed =
                                                                    截图失败 shot - save - failed - copied =
                                                                        已复制到剪贴板，但未能保存到 {
  $folder
}
：{$error} shot - save - failed = 未能保存到 { $folder }
：{$error} shot - package - not -saved = 未能保存到 { $path }
：{$error} shot - error - disk - full = 磁盘已满 shot - take - saved = “{ $take }
”位于{$folder} shot - open - folder =
    打开文件夹 shot - path - copied =
        没有文件管理器能打开它。文件夹路径已复制到剪贴板。 shot - module - missing =
            文字识别不可用：Glimara 缺少组件，请重新安装 Glimara。 shot - link - busy =
                同时打开的图片太多，请稍后再试。 shot - link - too - large =
                    此文件太大，无法通过链接打开 shot - link - overlays - full =
                        已打开{$n} 个截图浮窗：请先关闭一些再打开 shot - link - pins - full =
                            已打开的钉图和图片占满了钉图可用的内存：请先关闭一些再钉 shot - open - too -
                            large =
                                此图片太大，无法打开 shot - open - unreadable =
                                    无法将此文件作为图片打开 shot - open - windows - full =
                                        已打开的编辑器、钉图和图片占满了可用的内存：请先关闭一些再打开 shot -
                                        coming - soon = 即将推出 shot - scrolling - coming =
                                                            滚动截图即将推出 shot - meta = {$width} × {
  $height
} · PNG
shot-retina-hint = 已按标准分辨率保存
shot-takeover-title = 接管系统截图快捷键？
shot-takeover-body = Glimara 可以直接处理 Print / Shift+Print / Alt+Print，让你的使用习惯保持不变。接管后，系统截图快捷键将由 Glimara 处理。
shot-takeover-accept = 接管
shot-takeover-keep = 保留自定义快捷键
shot-takeover-key-held = { $key } 已被其他程序占用，Glimara 无法接管
shot-takeover-input-hint = 尚未授予输入监控权限。请先在“权限”中开启，Glimara 才能接管系统快捷键。
shot-settings = 截图
shot-settings-hint = 快捷键、保存位置、截图后复制或保存、浮层、上次使用的标注样式及截图细节
shot-set-save-dir = 保存到
shot-set-save-dir-hint = 截图写入磁盘的位置
shot-set-auto-save = 保存为文件
shot-set-auto-save-hint = 关闭后截图不会进入历史记录。在浮层中点击“保存”仍会写入文件并记入历史
shot-set-auto-copy = 复制到剪贴板
shot-set-auto-copy-hint = 立即把截图放到剪贴板，随时粘贴
shot-set-dwell = 停顿弹出菜单
shot-set-dwell-hint = 框选区域后停顿，可发送到浮层、延时、选择固定尺寸等。截取窗口时不显示，关闭后也不显示
shot-dwell-off = 关闭
shot-dwell-frac = {$secs} 秒
shot-dwell-overlay = 发送到浮层
shot-dwell-annotate-tip = 停顿后仍可标注 · A
shot-dwell-delay = 延时 {$secs} 秒
shot-dwell-delay-for = 延时时长
shot-dwell-fixed = 固定尺寸
shot-fixed-none = 无
shot-fixed-none-hint = 自由框选，不固定尺寸
shot-fixed-edit-tip = 自定义尺寸…
shot-fixed-editor-title = 自定义截图
shot-fixed-position = 位置
shot-fixed-size = 尺寸
shot-fixed-aspect = 锁定宽高比
shot-fixed-delay = 延时
shot-fixed-secs = 秒
shot-fixed-presets = 预设
shot-fixed-save-preset = 存为预设…
shot-fixed-save = 保存
shot-fixed-save-title = 保存预设
shot-fixed-save-hint = 为此尺寸命名，之后可在停顿菜单中直接使用。
shot-fixed-save-placeholder = 预设名称
shot-fixed-save-empty = 请输入名称后保存。
shot-fixed-untitled = 未命名
shot-fixed-manage = 管理预设…
shot-fixed-manage-title = 固定尺寸预设
shot-fixed-manage-hint = 为停顿菜单选择默认预设（包括内置的“无”），或删除不再需要的预设。
shot-fixed-presets-empty = 还没有保存的预设
shot-fixed-default = 默认
shot-fixed-set-default = 设为默认
shot-dwell-scroll = 滚动截图
shot-dwell-scroll-vertical = 纵向滚动
shot-dwell-scroll-horizontal = 横向滚动
shot-dwell-ocr = 识别文字
shot-set-dwell-ocr-copy = 停顿时复制文字
shot-set-dwell-pin = 停顿时钉在桌面
shot-dwell-translate = 翻译
shot-dwell-translate-into = 翻译成
shot-dwell-qr = 识别二维码
shot-qr-empty = 选区中未找到二维码
shot-picker-qr-hint = 拖动框选二维码 · 按 Esc 取消
shot-picker-fixed-hint = 拖动选框，然后点击对勾截图 · 按 Esc 取消
shot-picker-edge-hint = 拖动或用方向键移动此边 · 按住 Shift 每次 1px · 按 Esc 取消选中
shot-set-timed-delay = 默认延时
shot-set-timed-delay-hint = 在停顿菜单中选择“延时”时使用的倒计时
shot-set-shortcuts = 截图快捷键
shot-set-shortcuts-hint = 各类截图的全局快捷键
shot-set-overlay = 快速访问浮层
shot-set-overlay-hint = 每次截图后立即显示悬浮缩略图
shot-set-corner = 浮层位置
shot-set-corner-hint = 浮层停靠在屏幕的哪个角
shot-corner-tl = 左上
shot-corner-tr = 右上
shot-corner-bl = 左下
shot-corner-br = 右下
shot-set-autoclose = 自动关闭
shot-set-autoclose-hint = 鼠标悬停在浮层上时暂停倒计时
shot-autoclose-keep = 保持显示
shot-autoclose-secs = {$secs} 秒
shot-set-cursor = 包含光标
shot-set-cursor-hint = 在截图中绘制光标
shot-set-retina = HiDPI 缩放为 1x
shot-set-retina-hint = 默认以标准分辨率保存 HiDPI 截图
shot-set-clean = 隐藏桌面杂物
shot-set-clean-hint = 截图时隐藏桌面图标，完成后恢复
shot-set-include-orvel = 截取 Glimara
shot-set-include-orvel-hint = 截图中包含 Glimara 自己的窗口
shot-set-retention = 历史保留时间
shot-set-retention-hint = 截图在历史记录中保留多久
shot-retention-days = {$days} 天
shot-set-takeover = 在后台处理这些按键
shot-set-takeover-hint = 由 Glimara 接收按键，其他截图工具就不会重复截图。需要能访问 X 服务器的键盘。
shot-set-remember-annotate = 记住标注样式
shot-set-remember-annotate-hint = 每个工具沿用上次使用的颜色、粗细和形状
shot-annotate-title = 标注
shot-annotate-menu = 菜单
shot-tool-select = 选择
shot-tool-line = 线条
shot-tool-shape = 形状
shot-tool-rectangle = 矩形
shot-tool-ellipse = 椭圆
shot-shape-polygon = 多边形
shot-shape-ellipse = 椭圆
shot-tool-crop = 裁剪
shot-more-tools = 更多工具
shot-add-capture = 追加截图
shot-add-capture-tip = 再截取一个区域并添加到此画布
shot-add-capture-limit = 此画布已有 {$n} 张截图
shot-picker-append-banner = 正在截取新区域 · 按 Esc 取消
shot-add-capture-too-tall = 追加这张截图后画布会太高，无法继续编辑
shot-layers = 图层
shot-layer-base = 底图
shot-layer-capture = 截图 {$n}
shot-layer-overlay = 叠加图 {$n}
shot-layer-lock = 锁定图层
shot-layer-unlock = 解锁图层
shot-overlay-title = 叠加
shot-overlay-add = 叠加图片
shot-overlay-add-tip = 叠加一张参考图，检查对齐和颜色
shot-overlay-limit = 最多 {$n} 张叠加图片
shot-overlay-bad-image = 无法打开该图片
shot-overlay-too-big = 该图片太大
shot-overlay-clipboard = 剪贴板
shot-overlay-replace = 替换
shot-overlay-swap = 与底图互换
shot-overlay-center = 居中
shot-overlay-fit = 适应
shot-overlay-mode = 对比
shot-overlay-mode-stacked = 叠加
shot-overlay-mode-flash = 闪烁
shot-overlay-blend = 混合
shot-overlay-blend-normal = 正常
shot-overlay-blend-difference = 差值
shot-overlay-opacity = 不透明度
shot-overlay-interval = 间隔
shot-overlay-nudge-hint = 方向键微移 1px · 按住 Shift 微移 10px
shot-tool-watermark = 水印
shot-watermark-default = 机密
shot-watermark-placeholder = 输入水印文字
shot-watermark-text = 文字
shot-watermark-hint = 水印盖在整张图上。在这里改文字、位置和样式，画布立刻跟上。
shot-watermark-digital-hint = 文字已写入像素，肉眼看不见。复制或保存 PNG 后仍可识别。
shot-watermark-digital-on = 已写入
shot-watermark-kind = 类型
shot-watermark-visible = 可见
shot-watermark-digital = 不可见
shot-watermark-position = 位置
shot-watermark-tile = 全屏平铺
shot-watermark-top-left = 左上角
shot-watermark-top-right = 右上角
shot-watermark-bottom-left = 左下角
shot-watermark-bottom-right = 右下角
shot-watermark-tile-short = 全屏
shot-watermark-tl-short = 左上
shot-watermark-tr-short = 右上
shot-watermark-bl-short = 左下
shot-watermark-br-short = 右下
shot-watermark-spacing = 间距
shot-watermark-angle = 倾角
shot-apply-crop = 应用裁剪
shot-crop-revert = 恢复原图
shot-crop-cancel = 取消
shot-crop-confirm = 裁剪
shot-slice-cut = 裁剪
shot-slice-cut-tip = 删掉这一段，上下自动接上
shot-stroke-thin = 细
shot-stroke-medium = 中
shot-stroke-thick = 粗
shot-annotate-destructive = 马赛克和模糊会永久改变像素
shot-annotate-highlighter-no-line = 荧光笔用于标记文字行：请在一行文字上按下
shot-annotate-too-tall = 图片太高，无法在此标注，请使用其他编辑器
shot-annotate-working = 正在处理…
shot-history-loading = 正在加载截图…
shot-history-opening = 正在打开…
shot-pin-opacity = 不透明度
shot-pin-drag = 拖到文件夹即可保存
shot-pin-zoom-out = 缩小
shot-pin-zoom-in = 放大
shot-pin-copy = 复制图片
shot-pin-copy-original = 复制原图
shot-pin-save-as = 图片另存为…
shot-pin-save-original-as = 原图另存为…
shot-pin-no-original = 没有原图
shot-history-retention = 截图保留 {$days} 天
shot-history-empty = 还没有截图 — 按 {$shortcut} 截一张
shot-history-open-overlay = 浮层
shot-history-select-all = 全选
shot-history-selected = 已选择 {$count} 项
shot-history-delete-selected = 删除 {$count} 项
shot-history-delete-confirm = 删除 {$count} 项？
shot-history-clear-all = 全部清除
shot-history-clear-confirm = 全部清除？
shot-history-confirm-delete = 删除截图
shot-history-loading-more = 正在加载更多…
shot-history-delete-busy = 未删除；另一个程序正占用历史记录，请稍后再试
shot-scroll-start = 开始截图
shot-scroll-manual = 手动
shot-scroll-ready = 已选定区域
shot-scroll-running = 正在滚动…
shot-scroll-stop = 停止
shot-scroll-done = 完成
shot-scroll-manual-hint = 滚动该区域，然后点击“完成”
shot-scroll-try-manual = 自动滚动没有反应，请手动滚动
shot-scroll-need-ax = 自动滚动需要 X 服务器的 XTest 扩展
shot-scroll-truncated = 已达到最大长度，截图已截断
shot-scroll-stopped-early = 截图在 {$height} 像素处结束：此处页面内容重复，之后的部分无法准确拼接
shot-scroll-failed = 滚动截图失败，请改用“手动”并自行滚动
shot-scroll-paused = 已暂停 · 移回区域内即可继续
shot-panel-title = 截图
shot-panel-region = 区域
shot-panel-region-sub = 拖动框选区域
shot-panel-window = 窗口
shot-panel-window-sub = 点击窗口进行截图
shot-panel-fullscreen = 全屏
shot-panel-fullscreen-sub = 截取整个显示器
shot-panel-scrolling = 滚动截图
shot-panel-scrolling-sub = 截取超出屏幕的长内容
shot-panel-previous = 截取上次区域
shot-panel-previous-sub = 再次截取相同区域
shot-panel-ocr = 识别文字
shot-panel-ocr-sub = 复制区域中的文字
shot-panel-translate = 翻译
shot-panel-translate-sub = 翻译区域中的文字
shot-panel-timed = 延时截图
shot-panel-timed-sub = 倒计时后截图
shot-panel-settings = 截图设置
shot-panel-clean = 隐藏桌面杂物
shot-timed-countdown = {$secs} 秒后截图 · 按 Esc 取消
shot-home-entry = 截图
shot-home-entry-hint = 截图、标注并钉在桌面
shot-tool-pen = 画笔
shot-props-magnify = 放大倍数
shot-props-title = 属性
shot-props-color = 颜色
shot-props-step-fill-color = 标记
shot-props-text-color = 文字颜色
shot-props-custom-color = 自定义颜色…
shot-props-stroke = 描边
shot-props-text-size = 字号
shot-props-text-bold = 加粗
shot-props-text-bg = 文字背景
shot-props-text-bg-color = 背景颜色
shot-props-edit-text = 编辑文字
shot-props-delete = 删除
shot-props-empty = 选择一个图层，或选取工具后在画布上拖动
shot-props-crop-hint = 拖动框的边或角，框住要保留的部分。按回车裁剪，按 Esc 取消。
shot-props-line-style = 线条样式
shot-props-line = 线条
shot-line-straight = 直线
shot-line-curved = 曲线
shot-line-both-ends = 两端箭头
shot-line-solid = 实线
shot-line-dashed = 虚线
shot-line-dotted = 点线
shot-line-dashdot = 点划线
shot-props-arrow-head = 箭头
shot-head-none = 无
shot-head-open = 开放
shot-head-filled = 实心
shot-head-both = 两端
shot-head-stick = 线形
shot-head-diamond = 菱形
shot-head-circle = 圆形
shot-props-sides = 边数
shot-props-fill = 填充
shot-props-opacity = 不透明度
shot-props-step-style = 标记样式
shot-step-filled = 实心
shot-step-outline = 描边
shot-step-square = 方形
shot-step-square-outline = 方形描边
shot-step-shape-circle = 圆形
shot-step-shape-square = 方形
shot-props-size = 大小
shot-props-step-start = 起始编号
shot-props-step-number = 编号
shot-props-step-format = 编号格式
shot-step-format-decimal = 1, 2, 3
shot-step-format-upper-alpha = A, B, C
shot-step-format-lower-alpha = a, b, c
shot-step-format-upper-roman = I, II, III
shot-step-format-lower-roman = i, ii, iii
shot-size-s = 小
shot-size-m = 中
shot-size-l = 大
shot-props-mosaic-style = 马赛克样式
shot-props-mosaic-tool = 马赛克
shot-mosaic-paint = 马赛克
shot-mosaic-erase = 擦除
shot-mosaic-classic = 经典
shot-mosaic-dots = 圆点
shot-mosaic-stripes = 条纹
shot-mosaic-solid = 纯色
shot-mosaic-blur-smooth = 平滑模糊
shot-mosaic-blur-secure = 安全模糊
shot-props-highlight-style = 笔刷
shot-highlight-marker = 记号笔
shot-highlight-chisel = 斜头笔
shot-highlight-soft = 柔边
shot-highlight-rect = 区域
shot-highlight-spotlight = 聚光灯
shot-props-font = 字体
shot-font-system = 系统
shot-props-cell = 色块大小
shot-props-bg = 背景
shot-props-tab-annotate = 标注
shot-props-tab-transform = 变换
shot-props-tab-background = 背景
shot-props-tab-3d = 3D
shot-props-tab-watermark = 水印
shot-props-round = 圆角半径
shot-bg-canvas-corner = 画布圆角
shot-props-blur = 模糊强度
shot-props-spotlight-dim = 压暗
shot-props-spotlight-blur = 背景模糊
shot-value-auto = 自动
shot-bg-none = 无
shot-bg-transparent = 透明
shot-bg-dark = 深色
shot-bg-light = 浅色
shot-bg-solid = 纯色
shot-props-padding = 边距
shot-annotate-zoom-fit = 适应
shot-annotate-zoom-reset = 重置缩放和位置
shot-annotate-color-copy = 按 Tab 复制
shot-crop-size = 图像尺寸
shot-crop-unit-px = 像素
shot-crop-unit-percent = 百分比
shot-crop-width = 宽度
shot-crop-height = 高度
shot-crop-lock-aspect = 锁定宽高比
shot-crop-apply = 应用
shot-bg-fill = 填充
shot-bg-color-start = 起始颜色
shot-bg-color-end = 结束颜色
shot-bg-gradients = 渐变
shot-bg-advanced = 高级
shot-bg-grad-spread = 样式
shot-bg-grad-linear = 线性
shot-bg-grad-radial = 径向
shot-bg-grad-angle = 方向
shot-bg-grad-pos = 中心
shot-bg-grad-size = 大小
shot-bg-grad-size-tight = 紧凑
shot-bg-grad-size-mid = 适中
shot-bg-grad-size-fill = 填满
shot-bg-grad-size-wide = 宽广
shot-bg-grad-stops = 颜色
shot-bg-grad-add = 添加颜色
shot-bg-grad-at = 位置
shot-bg-dir-up = 向上
shot-bg-dir-up-right = 右上
shot-bg-dir-right = 向右
shot-bg-dir-down-right = 右下
shot-bg-dir-down = 向下
shot-bg-dir-down-left = 左下
shot-bg-dir-left = 向左
shot-bg-dir-up-left = 左上
shot-bg-show-less = 收起
shot-bg-show-more = 展开更多
shot-bg-preset-save = 保存
shot-bg-preset-name = 预设名称
shot-bg-preset-empty = 保存当前样式，以便再次使用
shot-bg-preset-save-failed = 无法保存此样式
shot-bg-preset-add = 新建预设
shot-bg-preset-default = 默认
shot-bg-preset-none = 无
shot-bg-presets = 预设…
shot-bg-blur = 模糊
shot-bg-blur-none = 无
shot-bg-blur-soft = 轻微
shot-bg-blur-medium = 中等
shot-bg-blur-strong = 较强
shot-bg-blur-heavy = 强烈
shot-bg-blurred = 模糊
shot-bg-align = 对齐
shot-bg-align-top-left = 左上
shot-bg-align-top-center = 顶部居中
shot-bg-align-top-right = 右上
shot-bg-align-middle-left = 左侧居中
shot-bg-align-center = 居中
shot-bg-align-middle-right = 右侧居中
shot-bg-align-bottom-left = 左下
shot-bg-align-bottom-center = 底部居中
shot-bg-align-bottom-right = 右下
shot-bg-output-size = 输出尺寸
shot-bg-output-auto = 留空 = 自动
shot-bg-size-auto = 自动
shot-bg-size-1080 = 1080p
shot-bg-size-2k = 2K
shot-bg-size-4k = 4K
shot-bg-size-8k = 8K
shot-bg-size-group-display = 显示器
shot-bg-size-group-iphone = iPhone
shot-bg-size-group-ipad = iPad
shot-bg-size-group-android = Android
shot-bg-size-group-computer = 电脑
shot-bg-size-iphone-max = Pro Max
shot-bg-size-iphone-pro = Pro
shot-bg-size-iphone = 标准
shot-bg-size-ipad-13 = 13 英寸
shot-bg-size-ipad-11 = 11 英寸
shot-bg-size-ipad-mini = mini
shot-bg-size-android = 手机
shot-bg-size-android-tab = 平板
shot-bg-size-macbook = MacBook
shot-bg-size-surface = Surface
shot-bg-size-swap = 交换宽高
shot-align-group = 编组
shot-align-ungroup = 取消编组
shot-align-left = 左对齐
shot-align-hcenter = 水平居中
shot-align-right = 右对齐
shot-align-top = 顶端对齐
shot-align-vcenter = 垂直居中
shot-align-bottom = 底端对齐
shot-align-distribute-h = 水平分布
shot-align-distribute-v = 垂直分布
shot-transform-hint = 旋转或翻转整张截图。保存的样式会记住此设置。
shot-transform-rotate = 旋转
shot-transform-0 = 0°
shot-transform-90 = 90°
shot-transform-180 = 180°
shot-transform-270 = 270°
shot-transform-flip = 翻转
shot-transform-flip-h = 镜像
shot-transform-flip-v = 垂直翻转
shot-3d-hint = 把截图倾斜到空间中。拖动画布调整朝向，滑块会保持相同姿态。
shot-3d-presets = 样式
shot-3d-preset-flat = 平面
shot-3d-preset-hero = 产品
shot-3d-preset-overhead = 俯视
shot-3d-preset-side = 侧面
shot-3d-preset-corridor = 长廊
shot-3d-pose = 姿态
shot-3d-yaw = 偏航
shot-3d-pitch = 俯仰
shot-3d-roll = 翻滚
shot-3d-height = 抬升
shot-3d-lens = 镜头
shot-3d-focal = 焦距
shot-3d-focal-wide = 广角
shot-3d-focal-standard = 标准
shot-3d-focal-tele = 长焦
shot-3d-aperture = 光圈
shot-3d-focus = 对焦
shot-3d-focus-pick = 点按对焦
shot-3d-focus-picking = 点击截图
shot-3d-focus-hint = 点击截图上的一个位置，其余部分会随光圈大小逐渐虚化。
shot-3d-bokeh = 焦外
shot-3d-bokeh-circle = 圆形
shot-3d-bokeh-hexagon = 光圈叶片
shot-3d-bokeh-anamorphic = 变形宽银幕
shot-3d-shadow = 阴影
shot-3d-reflection = 倒影
capture-mode-screenshot = 截图
capture-mode-record = 录制
capture-bar-home = 主窗口
capture-bar-ocr-text = 识别文字
capture-bar-ocr-table = 识别表格
capture-bar-translate = 翻译
capture-bar-timed-secs = {$secs} 秒
shot-exported-mark-lost = 已导出 · JPEG 不保留隐形水印
shot-share-open-app = 用默认应用打开
shot-share-copy-uri = 拷贝文件链接
shot-share-reveal = 在文件管理器中显示
shot-recovered-title = 未保存的截图
shot-recovered-text = Glimara 上次结束时保留了 { $count } 张有未保存编辑的截图。
shot-recovered-detail = “恢复”会在编辑器中打开它们；“丢弃”会删除它们。
shot-recovered-restore = 恢复
shot-recovered-discard = 丢弃
shot-recovered-lost = Glimara 上次结束时有 { $count } 张有未保存编辑的截图未能保留。已保留的内容请查看 {
  $folder
}
。 shot - recovered - unreadable = 无法读取 Glimara 上次结束时保留的截图：Glimara 无法进入 { $folder }
。请检查该文件夹的权限。
