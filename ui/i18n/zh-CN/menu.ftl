## menu.ftl — Orvel UI (zh-CN)
