## permissions.ftl — Orvel UI (zh-CN)
