import './shell/shell.css';
import { bootDesktop } from './shell/boot.tsx';

const container = document.getElementById('root');
if (container) bootDesktop(container);
