import './app.css';

import { startPage } from './start';

const container = document.getElementById('root');
if (container) void startPage(container);
