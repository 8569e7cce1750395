## record.ftl — Orvel UI (zh-CN)
